// KAV-database: the record database's on-disk indexes.
//
// BalancedTree<int, int> is a B-tree of 32-bit keys and values in a file of fixed pages. All
// integers are little-endian int32. The file starts with a 20-byte header: the root page's
// offset (-1 when empty), the head of the free-page list (-1 when empty), the key count, and two
// words a key index keeps the data file's used and free space in. Pages of 296 bytes follow at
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

#include <cstdio>
#include <string>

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
  // Writes every key to an iterator file, each as a 16-bit length (4) in host order and its 4
  // bytes, in the tree's page order; false on error.
  virtual bool write_to_iteratorfile(FILE* stream) = 0;
  // The used and free space kept in the header (0 and 0 on error).
  virtual void read_usedspace_and_freespace(int* used, int* free) = 0;
  // Writes the used and free space to the header; false on error.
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

  // Opens the file at path read-write and reads its header; a file that cannot be opened is
  // created empty (owner read and write).
  explicit BalancedTree(const std::string& path);
  ~BalancedTree() override;
  BalancedTree(const BalancedTree&) = delete;
  BalancedTree& operator=(const BalancedTree&) = delete;

  bool regist(const void* key, const void* value) override;
  bool find(const void* key, void* value) override;
  bool remove(const void* key) override;
  void clear() override;
  bool error() override { return error_; }
  int size() override { return count_; }
  void sleep() override;
  bool write_to_iteratorfile(FILE* stream) override;
  void read_usedspace_and_freespace(int* used, int* free) override;
  bool write_usedspace_and_freespace(int used, int free) override;

  // The root page's offset (-1 when empty) and the free-page list's head, as in the header.
  int root() const { return root_; }
  int free_head() const { return free_head_; }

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
};

#endif  // TELMAR_KAV_DATABASE_H
