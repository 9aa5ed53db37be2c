// Process-wide entry points of the library that belong to no evaluator: the
// search list in which script files are looked up, and an explicit
// collection. A host calls initialize() once, adds its script folders, and
// only then creates an evaluator; nothing here locks.
#ifndef QO_QO_H
#define QO_QO_H

#include <filesystem>
#include <list>
#include <string>

namespace Qo {

// Empties the search list.
void initialize();

// Adds folder at the front (searched first) or the back of the list. A name
// that does not begin with "/" is fixed to the working folder of this moment;
// every entry ends in "/". An empty folder adds nothing; duplicates are kept.
void add_search_path(char const* folder, bool front);

// The search list itself, in search order.
std::list<std::string>& get_search_paths();

// Looks name up and answers whether it names a readable regular file; a
// directory of that name does not count. An absolute name is tested as it
// is and left unchanged. Otherwise the folders are tried in order and name
// becomes the first folder's path that holds the file; when none does, name
// becomes the working folder followed by name, and that path is tested.
bool find_file(std::string& name);

// Why path, taken as it is, names no readable regular file: the system's
// words ("No such file or directory", "Is a directory", "Permission
// denied"), or "not a regular file" for a device or a FIFO. Empty when it
// names one.
std::string why_unreadable(std::string const& path);

// The absolute path without its "." parts and with each ".." taken with the
// part before it, as lexically_normal does, but for a ".." behind a symbolic
// link: that one leads where the system takes it, from the link's target, so
// that the plain path names the file that opening the given one would. A
// ".." behind a file, a dangling link or a link to a file stays, and so does
// a trailing "/" (of "/" or "/."), so that opening fails where opening the
// given path does.
std::string plain_path(std::filesystem::path const& absolute);

// Runs one cycle collection.
void gc();

}  // namespace Qo

#endif
