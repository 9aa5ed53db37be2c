// The side files of a record database (its lock, change ring, dirty mark, index and temporary
// files), which lie beside the data file in a folder that others may be able to write.
#ifndef TELMAR_SRC_DB_FILES_H
#define TELMAR_SRC_DB_FILES_H

#include <string>

// How a side file is used: written, or never written (a lock file, only locked; a mark, only made
// and removed), which leaves any other names of the file as they are.
enum class SideFileUse { written, never_written };

// Opens the side file at path with flags (never with O_TRUNC: cut a file with ftruncate once it
// is open), owner read and write when created, without following a symbolic link and without
// waiting on a FIFO. Answers the descriptor when the file is a regular file owned by this user
// with, when it is written, no other name. Refuses a symbolic link, any other kind of file (a
// folder or FIFO included, also when the open itself failed on it), another user's file and a
// file to be written with more than one hard link: -1 with errno EPERM and *why (when given) set
// to why ("is a symbolic link" ...). -1 with the open's errno and *why null when the open failed.
// It says nothing: its caller says once what stops it. The descriptor is close-on-exec and, as
// every descriptor of the database's files, above the standard streams' (off_standard_streams).
int open_side_file(const std::string& path, int flags, SideFileUse use = SideFileUse::written,
                   const char** why = nullptr);

// Keeps a file off descriptors 0-2, which a process may start with closed: a line said on standard
// error would otherwise be written into the file. Answers fd when it is negative or above 2; else
// a close-on-exec copy of it above 2, fd closed; -1 with the copy's errno when none can be made.
int off_standard_streams(int fd);

#endif  // TELMAR_SRC_DB_FILES_H
