// KAV-database: the record database and its on-disk indexes.
//
// BalancedTree<int, int> is a B-tree of 32-bit keys and values in a file of fixed pages. All
// integers are little-endian int32. The file starts with a 20-byte header: the root page's
// offset (-1 when empty), the head of the free-page list (-1 when empty), the key count, and two
// words the record database keeps the state of the data file it matches in. Pages of 296 bytes follow at
// 20 + k * 296: the entry count n (0..24), n entries {stored key, value} in ascending stored-key
// order, then 25 child offsets (-1 for none); a page on the free-page list holds the next free
// page's offset in its first word. Every page but the root holds 12..24 entries. A stored key
// is a fixed bijective mixing of the key; callers only ever see keys as they gave them.
//
// Nothing read from the file is trusted: a short read or write, a header or entry count out of
// range, a child offset that is not a page inside the file, a page with some children but not
// all, or a walk deeper or longer than the file has pages sets the error flag. While the flag
// is set every operation answers false (or does nothing) until clear() recreates the file; the
// owner then rebuilds the index from its own data. The tree never exits or aborts.
//
// A tree is used from one thread; it is not reentrant, except that a walk's callback may change
// the tree when it then stops the walk.
#ifndef TELMAR_KAV_DATABASE_H
#define TELMAR_KAV_DATABASE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// Reverses the n bytes at p when, and only when, the host is big-endian, so that every integer
// of a data or index file is little-endian on disk.
void endian_conv(void* p, int n);
// Reverses the n bytes at p (what endian_conv does on a big-endian host).
void reverse_bytes(void* p, int n);

// The 10-byte header of every block of a data file: flag (bit 0: in use), a byte that is 1
// while an older block of the same key still exists (the file format's "always 0" byte, set
// only while a rewrite is committed), the key length and the data length, little-endian.
struct database_header {
  static constexpr int kSize = 10;
  unsigned char flag = 0;
  unsigned char older = 0;
  int key_length = 0;
  int data_length = 0;

  bool in_use() const { return (flag & 1) != 0; }
  // The 10 bytes of the header.
  void encode(unsigned char* bytes) const;
  // Reads or writes the 10 bytes at the stream's position; false on a short read or a failed
  // write.
  bool read(FILE* stream);
  bool write(FILE* stream) const;
};

// A record as callers see it: key bytes and data bytes, stored and read back exactly.
struct database_record {
  std::vector<char> key;
  std::vector<char> data;
  int key_length() const { return static_cast<int>(key.size()); }
  int data_length() const { return static_cast<int>(data.size()); }
};

// The process-wide common folder for local databases, empty at start. set_common_dir stores the
// folder (a null one as empty), appending "/" to one that ends in neither "/" nor "\\".
class LocalDBaccess {
 public:
  static void set_common_dir(const char* folder);
  static std::string get_common_dir();
};

// The index interface. Keys and values pass by address; for BalancedTree<int, int> both are
// int.
class BalancedTreeBase {
 public:
  virtual ~BalancedTreeBase() = default;
  // Inserts the key, or replaces the value of a present key; false on error.
  virtual bool regist(const void* key, const void* value) = 0;
  // True with the value in *value when the key is present.
  virtual bool find(const void* key, void* value) = 0;
  // True when the key was present and is removed.
  virtual bool remove(const void* key) = 0;
  // Recreates the file empty, clearing the error flag when that succeeds.
  virtual void clear() = 0;
  // True when the file could not be created or opened, or a read, write or check failed.
  virtual bool error() = 0;
  // The number of keys.
  virtual int size() = 0;
  // Closes the file; the next operation reopens it and reads its header again.
  virtual void sleep() = 0;
  // Makes what was written to the open file durable; true when no file is open.
  virtual bool sync() = 0;
  // Writes every key to an iterator file, each as a 16-bit length (4) in host order and its 4
  // bytes, in the tree's page order; false on error.
  virtual bool write_to_iteratorfile(FILE* stream) = 0;
  // The two words kept in the header, named after what a key index once kept there (0 and 0 on
  // error); the record database keeps in them the state of the data file the index matches.
  virtual void read_usedspace_and_freespace(int* used, int* free) = 0;
  // Writes the two words to the header; false on error.
  virtual bool write_usedspace_and_freespace(int used, int free) = 0;
};

template <typename Key, typename Value>
class BalancedTree;

template <>
class BalancedTree<int, int> : public BalancedTreeBase {
 public:
  // Called for each entry of a walk with the key, its value and the context; returning false
  // ends the walk.
  typedef bool (*TravelCallback)(int key, int value, void* context);

  static constexpr int kHeaderSize = 20;
  static constexpr int kPageSize = 296;
  static constexpr int kMaxEntries = 24;
  static constexpr int kMinEntries = 12;

  // Opens the file at path read-write and reads its header; a missing file is created empty
  // (owner read and write). A file that cannot be opened sets the error flag and stays as it is;
  // a symbolic link, a file of another kind or another user's file, or one with another name, is
  // refused so. failure() tells why; the tree itself says nothing.
  explicit BalancedTree(const std::string& path);
  ~BalancedTree() override;
  BalancedTree(const BalancedTree&) = delete;
  BalancedTree& operator=(const BalancedTree&) = delete;

  bool regist(const void* key, const void* value) override;
  bool find(const void* key, void* value) override;
  bool remove(const void* key) override;
  void clear() override;
  bool error() override { return error_; }
  // Which file could not be used and why, as a line to say ("database file PATH cannot be read:
  // ..." or "... refused: it ..."), while error() holds for that; empty when the flag was set by
  // a check of the file's content, which a rebuild repairs.
  const std::string& failure() const { return failure_; }
  int size() override { return count_; }
  void sleep() override;
  bool sync() override;
  bool write_to_iteratorfile(FILE* stream) override;
  void read_usedspace_and_freespace(int* used, int* free) override;
  bool write_usedspace_and_freespace(int used, int free) override;

  // The root page's offset and the free-page list's head as in the header (-1 when empty or
  // on error), reopening the file when it sleeps.
  int root() { return wakeup() ? root_ : -1; }
  int free_head() { return wakeup() ? free_head_ : -1; }

  // Walks the tree from the page at offset page (the root: root()): every entry of a page in
  // ascending stored-key order, then its children's subtrees from the first to the last. False
  // when the callback stopped the walk or on error.
  bool __travel(int page, TravelCallback callback, void* context);
  // The same walk writing each key to an iterator file as write_to_iteratorfile does.
  bool __travel(int page, FILE* stream);

  // The stored form of a key and back.
  static int encodekey(int key);
  static int decodekey(int stored);

 private:
  struct Page {
    int n = 0;
    int key[kMaxEntries + 1];  // stored keys; one spare slot while a full page splits
    int value[kMaxEntries + 1];
    int child[kMaxEntries + 2];
    bool leaf() const { return child[0] == -1; }
  };
  // An entry on its way up after a split: its stored key, its value, its right child.
  struct Entry {
    int key;
    int value;
    int right;
  };

  bool wakeup();
  bool load_header();
  bool format_dbfile();
  bool fail();
  bool fail_file(const char* what, const char* why, int error);
  bool Read(long long offset, void* buffer, int length);
  bool Write(long long offset, const void* buffer, int length);
  bool write_header_word(int offset, int value);
  bool valid_page(int offset) const;
  int max_depth() const;
  bool readpage(int offset, Page* page);
  bool writepage(int offset, const Page& page);
  int take_page();
  bool free_page(int offset);
  bool insertsub(int offset, Entry* entry, bool* up, int depth);
  void insertitem(Page* page, int position, const Entry& entry);
  bool split(int offset, Page* page, int position, Entry* entry);
  bool deletesub(int offset, int key, bool* underfull, int depth);
  bool restore(Page* parent, int i);
  bool moveleft(Page* parent, int i, Page* left, Page* right);
  bool moveright(Page* parent, int i, Page* left, Page* right);
  bool combine(Page* parent, int i, Page* left, Page* right);
  template <typename Visit>
  bool travel(int page, int depth, long long* visited, Visit& visit);

  unsigned char buffer_[kPageSize];  // the page transfer buffer
  int count_ = 0;
  int root_ = -1;
  int free_head_ = -1;
  bool found_ = false;    // the last insertion met its key
  bool deleted_ = false;  // the last removal met its key
  long long file_size_ = 0;
  int fd_ = -1;
  std::string path_;
  bool error_ = false;
  std::string failure_;
};

// The free-space index of a data file: a B-tree in which a free block at offset a of size s (its
// 10-byte header included) has a start entry a -> s and an end entry a + s -> -s. Neighbouring
// free blocks are always merged. Writing a block's free header into the data file is the
// owner's: force_free(offset, payload) writes {flag 0, payload, 0} at offset and answers
// whether it could. check_free(offset, size), when given, answers whether the data file holds a
// free block of that size at offset: a block the index names that the data file does not hold
// free is neither handed out nor merged with (the owner then rebuilds the index).
class FreeIndex {
 public:
  typedef std::function<bool(int offset, int payload)> ForceFree;
  typedef std::function<bool(int offset, int size)> CheckFree;

  // The index in the B-tree file at path (the data file's path + ".sdx").
  FreeIndex(const std::string& path, ForceFree force_free, CheckFree check_free = nullptr);
  virtual ~FreeIndex() = default;
  FreeIndex(const FreeIndex&) = delete;
  FreeIndex& operator=(const FreeIndex&) = delete;

  // Writes the free header of the block at a of size s, then enters its start and end.
  bool regist_free(int a, int s);
  // Removes the entry keyed a.
  bool unregist_offset(int a);
  // The entry keyed a.
  bool find(int a, int* value);
  // Adds the free block at a of size s, merged with a free block ending at a and one starting at
  // a + s; false, with nothing changed, when such a neighbour fails check_free.
  bool insert_free(int a, int s);
  // Takes room for a record of n key-plus-data bytes (a block of n + 10) by first fit over at
  // most 513 start entries in the tree's page order: a block of exactly n + 10 whole, one of
  // n + 20 or more leaving its tail free (one of n + 11..n + 19 cannot leave a free header and
  // is passed over). Adds n + 10 to *used_space in any case, takes it from *free_space when a
  // block was taken, and answers its offset, or -1 when the record goes to the end of the file
  // (or on error: see error(); or when the fitting block failed check_free).
  int get_free(int n, int* free_space, int* used_space);
  void clear() { tree_.clear(); }
  void sleep() { tree_.sleep(); }
  // True when the index file failed a read, a write or a check; clear() before rebuilding.
  bool error() { return tree_.error(); }
  // The entries, for walks and checks.
  BalancedTree<int, int>& tree() { return tree_; }

 private:
  static bool first_fit(int a, int s, void* context);

  BalancedTree<int, int> tree_;
  ForceFree force_free_;
  CheckFree check_free_;
};

// A persistent key-value store in one data file of blocks. The file begins with a 22-byte
// header block, a free block to the block walk (flag 0, key length 4, data length 8) whose key is
// "qoDB" and whose data is the change counter, a 32-bit count of the changes made to the file,
// then the history word, a random word drawn when the file was (re)made empty and moved at each
// change to a mix of it and a new random draw: a file emptied and filled anew, removed and made
// again, or put back as an older copy of itself and changed, has another history word than any
// an object saw, even where it has the same inode and change counter.
// Each block after it is a database_header, then (in use) the key and the data bytes; a free
// block's size is likewise 10 + key length + data length. Records are found through a key index
// (an ordered map rebuilt by a scan, or with DBIndexing 1 a B-tree in path + ".qondx" keyed by
// 4-byte keys) and free blocks through a FreeIndex in path + ".sdx". A file without the header
// block (written before it existed), or with the 18-byte header block of a file that had no
// history (data length 4, which a scan takes for a free block), is rewritten whole with a new
// history when opened.
//
// A record is never written over a block in use, its own included: a rewritten record moves to a
// free block or the end of the file, is committed by setting its flag (with the header's second
// byte set while the older block of its key still exists), and only then is its old block freed,
// after its header and key were read back and found to be the key's. A block the free-space
// index hands out is first checked to be free in the data file. A scan that meets a key twice
// keeps the block marked as the newer. Every write to the data file is one system call. So a
// process killed at any point leaves every record with its old or its new value. A scan that
// meets a block whose lengths do not fit the file (a tail cut short by a kill, or damage) moves
// the bytes from there to the end to path + ".damaged", cuts the data file there and says so on
// standard error. When path + ".damaged" is refused (below) or cannot take the bytes, the tail
// stays: the records before it stay readable, and each write or delete tries again to move the
// tail aside and answers false while it cannot. An object says once on standard error that the
// tail stays, that writes and deletes are refused, and what is in the way.
//
// Several processes (and several objects) may use one database: every operation holds a lock on
// path + ".lock" (flock: shared to read, exclusive to change) and, on taking it, compares the
// data file's identity (device and inode), history word and change counter with those it saw
// last. When another process changed the file, the indexes are brought up to date before the
// operation acts: the index files are reloaded, and the in-memory key index follows the changes
// through the change ring, or is rebuilt by a scan when the ring cannot tell them. Each index
// file records the history word it matches (the key index with the used space in header words 12
// and 16, the free-space index with the data file's size, or the size up to a damaged tail kept
// in place); an index whose record differs from the data file is rebuilt by a scan.
//
// The change ring, path + ".changes", holds a slot for each of the last 1,024 changes, the
// change of count c at (c mod 1024) * 32: eight little-endian words, the count, 1 when the
// change put in use or freed no block but the two that follow (0 for one that cannot be followed,
// as a rebuild or a compaction), the offset of the block put in use and of the block freed (-1
// for none), the used space and the data file's size after the change, the change's draw, and a
// check word of the other seven.
// An object that last saw count c reads the slots c + 1 up to the present one, forgets the keys
// of the blocks they name, and reads from the data file each block the last slot naming it put in
// use; a slot missing, damaged, of another count or of a change that cannot be followed, or
// slots whose draws do not lead from the history word it saw to the file's (a change came
// between that the ring does not hold), make it rebuild instead. The ring only names where to look: every key the index
// takes is read from a block the data file holds in use.
// Index files are also rebuilt at construction when path + ".dirty" exists: it is created before
// a change and removed by real_sleep once the data file and both index files are synced. A
// failed read or write of an index makes the operation answer false and the indexes are rebuilt
// at the next operation. Compaction writes the data file anew under a temporary name and renames
// it over the data file; a rebuilt key index file is written the same way. The data file
// FOLDER/NAME is the file the path names: through a symbolic link, the file that the link, and
// any link it leads to, names when the object first follows them; the side files and temporaries
// lie beside it. While a link cannot be read or followed (an I/O error, no memory; more links than
// the system follows in one path) the operation is refused with a line on standard error naming
// the link and the error (the path given and the system's text for too many links, which a loop
// of links meets too), and the next one tries again;
// no file is made or locked beside a link meanwhile. The data file must be a regular file: a
// device or FIFO is refused, with a line. The temporaries are FOLDER/.~NAME.tmp (a file being
// written) and FOLDER/.~NAME.held (below), made only under the exclusive lock; the first hold of
// a constructor removes those an ended or failed process left, and a held name left that no
// longer names the data file goes at the next operation of any object that finds the data file
// replaced. A database whose name, or
// the name of the file it names, begins with ".~" never opens (a line on standard error says so),
// so no temporary is another database's file.
// The side files (lock, change ring, dirty mark, index files, compaction copy, damaged tail) are
// opened without following a symbolic link or waiting on a FIFO and refused, with a line on
// standard error, unless they are regular files of the user with, when the database writes them,
// no other name (a hard link would have a write change another file; the lock, only locked, and
// the dirty mark, only made and removed, are never written): an operation that needs a refused
// one answers false. When the data file itself has other names, its folder was copied by hard
// links (as cp -al does): before it goes on, the database gives the side files it writes and then
// the data file files of their own, each a copy renamed into place, so that the copy keeps its
// files as they were and nothing is written through a side file's other name (a side file of
// another user, readable or not, is left as it is). Meanwhile the data file keeps a second name,
// FOLDER/.~NAME.held, so that an unsharing cut short (a kill, a failed write) is taken up again
// by the next operation on the folder, whichever folder goes on first, and an object awake before
// finds the data file replaced and opens its side files again. A data file that cannot take that
// name (a file system without hard links; a file mounted on its folder from another one; a file
// with as many links as it may have) is refused while it keeps its other names: each object says
// so once on standard error, every operation answers false, and nothing is written.
// Where the name cannot be made for a while (no space left), the operation fails instead.
// An object that cannot do its work (a file that cannot be opened, made, locked, found, read or
// written, as in a folder this user may not write or on a full disk; a side file refused) says on
// standard error which file and why, once for each distinct failure: an operation refused for a
// failure never answers false in silence, and an unusable database is told from an empty one.
// Every file it opens takes a close-on-exec descriptor above 2, also when the process started
// with standard error closed, so that no such line is written into one of its files; a file
// for which none is left cannot be opened.
// Between uses the database sleeps with its files closed (sleep, real_sleep). An object is used
// from one thread.
class DBaccessBase {
 public:
  // A key in the in-memory index; a shorter key sorts first, keys of equal length by their
  // bytes taken as unsigned.
  struct database_key {
    std::vector<unsigned char> bytes;
    bool operator<(const database_key& other) const;
  };
  struct Iterator;

  // Deferred calls and progress texts, services of the GUI loop. The deferred-call hook is asked
  // to call call once, delay_ms later, on the GUI thread; the progress hook shows a text (in
  // Shift_JIS) and pauses pause_ms. With no deferred-call hook, sleep closes the files at once;
  // with no progress hook, progress texts go nowhere. Null removes a hook.
  typedef std::function<void(void (*call)(), int delay_ms)> DeferredCallHook;
  typedef std::function<void(const std::string& text, int pause_ms)> ProgressHook;
  static void set_deferred_call_hook(DeferredCallHook hook);
  static void set_progress_hook(ProgressHook hook);

  // Opens or creates the data file at path (through symbolic links, the file they name) and
  // brings the indexes up to date; the database is asleep when it returns. DBRule names the
  // blocks holding one number in host order (2 the data, 4 the key, 8 both, 0 neither), stored
  // little-endian. DBIndexing 0 keeps the key index in memory, 1 in path + ".qondx" with keys of
  // exactly 4 bytes; with any other value or a file name (of path or of the file it names) that
  // begins with ".~" (a temporary's), the database never opens and every operation answers
  // false.
  DBaccessBase(const std::string& path, const std::string& name, int DBRule, int DBIndexing);
  // Compacts the data file when much of it is free, then closes everything.
  ~DBaccessBase();
  DBaccessBase(const DBaccessBase&) = delete;
  DBaccessBase& operator=(const DBaccessBase&) = delete;

  // Reads the record of the key into record; false when it is absent or on error.
  bool read_record(int key_length, const void* key, database_record* record);
  // Stores the record under its key, replacing a record of the same key; false on error (the
  // old record then stays), for a key longer than 65535 bytes, or (DBIndexing 1) a key of other
  // than 4 bytes.
  bool write_record(const database_record& record);
  // As above with room reserved in the data: when minimum and step are positive, data of at
  // most minimum bytes is stored in minimum bytes, longer data in minimum + a multiple of step,
  // the added tail filled with fill.
  bool write_record(const database_record& record, int minimum, int step, char fill);
  bool delete_record(int key_length, const void* key);
  bool exists(int key_length, const void* key);
  int how_many_records();

  // A snapshot of the keys, in a file "itr-PID-XXXXXX" of the temporary folder (where those of
  // processes that no longer run are removed); iterate reads the next record of it whose key is
  // still present (false at the end), iterator_free ends it and removes the file. iterator_new
  // answers null when the database cannot be opened or the snapshot cannot be made: an error,
  // never an iteration that looks empty.
  Iterator* iterator_new();
  bool iterate(Iterator* iterator, database_record* record);
  void iterator_free(Iterator* iterator);

  // Fills buffer with key_length random bytes forming a key no record has; false after 10,000
  // draws without one.
  bool find_new_key(int key_length, void* buffer);

  // Flushes the data file and queues the database to have its files closed 1 ms later (at once
  // with no deferred-call hook).
  void sleep();
  // Closes the data file and both index files now.
  void real_sleep();
  // Closes the files of every queued database.
  static void sleepy_dbs_real_sleep();
  // Compacts the data file when its free space exceeds 0.3 of its used space.
  void optimize_if_needed();

 private:
  friend class DbChecker;

  enum class Outcome { done, failed, index_failed };

  struct Hold;

  bool _wakeup();
  bool resolve();
  void refuse_temporary_name(const std::string& path);
  bool open_data();
  void close_data();
  bool begin(bool exclusive);
  bool unshare_files(struct stat* st);
  void close_side_files();
  void end();
  int refresh(bool exclusive, const struct stat& st);
  bool convert();
  // The change counter and history word of the data file as an object saw it.
  struct Seen {
    unsigned counter;
    unsigned history;
  };
  bool load_indexes(const Seen* seen);
  bool follow_changes(const Seen& seen);
  bool note_change();
  int changes_file();
  bool write_stamps();
  bool bump_counter();
  void retry_damaged_tail();
  bool store_to_hash();
  bool scan(bool repair);
  bool drop_block(long long offset, bool counted);
  bool move_damaged_tail(long long offset);
  void say_damaged_tail_kept(long long offset, const std::string& what);
  void say_failure(const std::string& file, const char* what, int error);
  void say_side_failure(const std::string& file, const char* what, const char* why, int error);
  void say_index_failures();
  void say_read_failure();
  void say_too_large();
  // Writes line on standard error unless this object said the same line before.
  void say_once(const std::string& line);
  bool fits(long long offset, const database_header& header) const;
  bool read_block(long long offset, database_header* header);
  bool read_at(long long offset, void* bytes, size_t length);
  bool block_holds(long long offset, const database_key& key, int* size);
  bool is_free_block(int offset, int size);
  bool _read(long long offset, const database_key& key, database_record* record);
  bool _optimize();
  bool copy_blocks(FILE* out, unsigned history, long long* written);
  bool force_free(int offset, int payload);
  bool put_bytes(long long offset, const void* bytes, size_t length);
  bool put_zeros(long long offset, long long count);
  bool mark_dirty();
  bool sync_files();
  bool make_key(int key_length, const void* key, database_key* out) const;
  bool lookup(const database_key& key, int* offset, bool* found);
  bool index_find(const database_key& key, int* offset);
  bool index_regist(const database_key& key, int offset);
  bool index_remove(const database_key& key);
  bool index_clear();
  int get_index_size();
  bool iteratorfile_write(FILE* stream);
  static bool iteratorfile_read(FILE* stream, database_key* key);
  static bool db_needs_updating(int free_space, int used_space);
  void progress(const char* format, int number, int pause_ms);
  Outcome write_once(const database_key& key, const database_record& record);
  Outcome delete_once(const database_key& key);
  bool index_error();

  // The blocks a change of this object put in use and freed (-1 for none); followable once the
  // change is made and these name every block it put in use or freed.
  struct Change {
    bool followable = false;
    int written = -1;
    int freed = -1;
  };
  typedef std::map<database_key, int> MemoryIndex;

  static std::set<DBaccessBase*> sleepy;

  int used_space_ = 0;
  int free_space_ = 0;
  MemoryIndex memory_index_;
  // The key of each offset of memory_index_, kept from the first change of another object this
  // one follows.
  std::unordered_map<int, MemoryIndex::iterator> key_at_;
  bool key_at_kept_ = false;
  std::unique_ptr<BalancedTree<int, int>> tree_index_;
  std::unique_ptr<FreeIndex> free_index_;
  std::string given_path_;  // the path as given, through links
  std::string path_;        // the data file it names, once resolved_
  std::string name_;
  int fd_ = -1;          // the data file, while awake
  int lock_fd_ = -1;     // path + ".lock", while awake
  int changes_fd_ = -1;  // path + ".changes", once used while awake
  int locked_ = 0;       // the flock operation held: 0, LOCK_SH or LOCK_EX
  int DBRule_ = 0;
  int DBIndexing_ = 0;
  bool valid_ = false;  // DBIndexing 0 or 1 and a name no temporary has: else nothing opens
  bool resolved_ = false;  // path_ names the data file
  long long file_size_ = 0;
  long long first_block_ = 0;  // the header block's size; 0 while a file without it is read
  long long damaged_at_ = -1;  // where a damaged tail kept in place begins; -1 for none
  bool damaged_said_ = false;  // this object said that a damaged tail stays
  unsigned counter_ = 0;       // the change counter of the data file as last seen
  unsigned history_ = 0;       // the history word of the data file as last seen
  unsigned draw_ = 0;          // the draw of this object's last change, for its ring slot
  unsigned long long data_dev_ = 0, data_ino_ = 0;  // the identity of the open data file
  // A data file refused while it keeps its other names: it could not take the held name.
  unsigned long long shared_dev_ = 0, shared_ino_ = 0;
  std::set<std::string> said_;  // the lines this object said of why it could not do its work
  bool held_cleared_ = false;  // no held name left names a file older than the open data file
  bool seen_ = false;   // counter_ and the indexes reflect the data file as it was last seen
  bool stale_ = false;  // the indexes may not match the data file: rebuild before the next use
  bool dirty_ = false;    // this object changed the files since they were last synced
  bool changed_ = false;  // the operation under way moved the change counter
  Change change_;         // what the last change of the operation under way did
};

#endif  // TELMAR_KAV_DATABASE_H
