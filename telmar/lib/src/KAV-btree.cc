// The B-tree of 32-bit keys and values in a file of fixed pages (see KAV-database.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "telmar/KAV-database.h"
#include "db_files.h"
#include "db_words.h"

namespace {

using Tree = BalancedTree<int, int>;

// No valid tree of at most 2^31 keys is this deep (order 12: depth <= 1 + log13(2^31)).
constexpr int kDepthLimit = 40;

// The stored-key mixing: multiplication by an odd constant, a bijection modulo 2^32, undone by
// its multiplicative inverse.
constexpr std::uint32_t kMix = 0x9E3779B1u;

constexpr std::uint32_t inverse_of(std::uint32_t a) {
  std::uint32_t x = a;  // correct to 3 bits for odd a; each step doubles the correct bits
  for (int i = 0; i < 5; ++i) x *= 2 - a * x;
  return x;
}

constexpr std::uint32_t kUnmix = inverse_of(kMix);
static_assert(kMix * kUnmix == 1u);

// The position of the first entry whose stored key is not less than key.
int search(const int* keys, int n, int key) {
  int i = 0;
  while (i < n && keys[i] < key) ++i;
  return i;
}

}  // namespace

int Tree::encodekey(int key) { return static_cast<int>(static_cast<std::uint32_t>(key) * kMix); }

int Tree::decodekey(int stored) {
  return static_cast<int>(static_cast<std::uint32_t>(stored) * kUnmix);
}

Tree::BalancedTree(const std::string& path) : path_(path) {
  std::memset(buffer_, 0, sizeof buffer_);
  const char* why = nullptr;
  fd_ = open_side_file(path_, O_RDWR, SideFileUse::written, &why);
  if (fd_ < 0) {
    // A missing file is made anew; one that cannot be opened (refused, or out of descriptors or
    // memory for now) stays as it is, never emptied.
    if (errno == ENOENT)
      format_dbfile();
    else
      fail_file("opened", why, errno);
    return;
  }
  load_header();
}

Tree::~BalancedTree() { sleep(); }

bool Tree::fail() {
  error_ = true;
  return false;
}

bool Tree::fail_file(const char* what, const char* why, int error) {
  failure_ = "database file " + path_ +
             (why ? std::string(" refused: it ") + why
                  : std::string(" cannot be ") + what + ": " + std::strerror(error));
  return fail();
}

bool Tree::wakeup() {
  if (error_) return false;
  if (fd_ >= 0) return true;
  const char* why = nullptr;
  fd_ = open_side_file(path_, O_RDWR, SideFileUse::written, &why);
  if (fd_ < 0) return fail_file("opened", why, errno);
  return load_header();
}

// Reads the header and the file's size, and checks that they describe a tree of whole pages.
bool Tree::load_header() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return fail();
  file_size_ = st.st_size;
  unsigned char header[kHeaderSize];
  if (file_size_ < kHeaderSize || (file_size_ - kHeaderSize) % kPageSize != 0) return fail();
  if (!Read(0, header, kHeaderSize)) return false;
  root_ = get_le(header);
  free_head_ = get_le(header + 4);
  count_ = get_le(header + 8);
  if ((root_ != -1 && !valid_page(root_)) || (free_head_ != -1 && !valid_page(free_head_)) ||
      count_ < 0 || (root_ == -1) != (count_ == 0))
    return fail();
  return true;
}

bool Tree::format_dbfile() {
  sleep();
  const char* why = nullptr;
  fd_ = open_side_file(path_, O_RDWR | O_CREAT, SideFileUse::written, &why);
  if (fd_ < 0) return fail_file("opened", why, errno);  // as the open before it, said once
  if (ftruncate(fd_, 0) != 0) return fail_file("written", nullptr, errno);
  error_ = false;
  failure_.clear();
  root_ = -1;
  free_head_ = -1;
  count_ = 0;
  file_size_ = kHeaderSize;
  unsigned char header[kHeaderSize];
  put_le(header, root_);
  put_le(header + 4, free_head_);
  put_le(header + 8, count_);
  put_le(header + 12, 0);
  put_le(header + 16, 0);
  return Write(0, header, kHeaderSize);
}

bool Tree::Read(long long offset, void* buffer, int length) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const ssize_t got = ::pread(fd_, out, static_cast<size_t>(length), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail_file("read", nullptr, errno);
    if (got == 0) return fail();  // past the end: a header or page that the file does not hold
    out += got;
    offset += got;
    length -= static_cast<int>(got);
  }
  return true;
}

bool Tree::Write(long long offset, const void* buffer, int length) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (length > 0) {
    const ssize_t put = ::pwrite(fd_, in, static_cast<size_t>(length), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return fail_file("written", nullptr, errno);
    if (put == 0) return fail();
    in += put;
    offset += put;
    length -= static_cast<int>(put);
  }
  return true;
}

bool Tree::write_header_word(int offset, int value) {
  unsigned char word[4];
  put_le(word, value);
  return Write(offset, word, 4);
}

bool Tree::valid_page(int offset) const {
  return offset >= kHeaderSize && (offset - kHeaderSize) % kPageSize == 0 &&
         offset + static_cast<long long>(kPageSize) <= file_size_;
}

int Tree::max_depth() const {
  return static_cast<int>(std::min<long long>((file_size_ - kHeaderSize) / kPageSize, kDepthLimit));
}

bool Tree::readpage(int offset, Page* page) {
  if (!valid_page(offset)) return fail();
  if (!Read(offset, buffer_, kPageSize)) return false;
  const int n = get_le(buffer_);
  if (n < 0 || n > kMaxEntries) return fail();
  page->n = n;
  for (int i = 0; i < n; ++i) {
    page->key[i] = get_le(buffer_ + 4 + 8 * i);
    page->value[i] = get_le(buffer_ + 8 + 8 * i);
  }
  std::fill(page->child, page->child + kMaxEntries + 2, -1);
  const unsigned char* children = buffer_ + 4 + 8 * n;
  for (int i = 0; i <= n; ++i) {
    const int child = get_le(children + 4 * i);
    // A page is a leaf (no children) or an inner page (all n + 1 children).
    if (i > 0 && (child == -1) != (page->child[0] == -1)) return fail();
    if (child != -1 && !valid_page(child)) return fail();
    page->child[i] = child;
  }
  return true;
}

bool Tree::writepage(int offset, const Page& page) {
  std::memset(buffer_, 0, sizeof buffer_);
  put_le(buffer_, page.n);
  for (int i = 0; i < page.n; ++i) {
    put_le(buffer_ + 4 + 8 * i, page.key[i]);
    put_le(buffer_ + 8 + 8 * i, page.value[i]);
  }
  unsigned char* children = buffer_ + 4 + 8 * page.n;
  for (int i = 0; i <= kMaxEntries; ++i) put_le(children + 4 * i, i <= page.n ? page.child[i] : -1);
  if (!Write(offset, buffer_, kPageSize)) return false;
  file_size_ = std::max(file_size_, static_cast<long long>(offset) + kPageSize);
  return true;
}

// The offset for a new page: the head of the free-page list, or the end of the file. The page
// must be written before the next one is taken.
int Tree::take_page() {
  if (free_head_ == -1) {
    if (file_size_ + kPageSize > INT32_MAX) {
      fail();
      return -1;
    }
    return static_cast<int>(file_size_);
  }
  const int offset = free_head_;
  unsigned char word[4];
  if (!valid_page(offset) || !Read(offset, word, 4)) {
    fail();
    return -1;
  }
  const int next = get_le(word);
  if ((next != -1 && !valid_page(next)) || next == offset) {
    fail();
    return -1;
  }
  free_head_ = next;
  if (!write_header_word(4, free_head_)) return -1;
  return offset;
}

bool Tree::free_page(int offset) {
  if (!write_header_word(offset, free_head_)) return false;
  free_head_ = offset;
  return write_header_word(4, free_head_);
}

bool Tree::regist(const void* key, const void* value) {
  if (!wakeup()) return false;
  int k, v;
  std::memcpy(&k, key, sizeof k);
  std::memcpy(&v, value, sizeof v);
  Entry entry{encodekey(k), v, -1};
  bool up = false;
  found_ = false;
  if (!insertsub(root_, &entry, &up, 0)) return false;
  if (up) {
    Page root;
    std::fill(root.child, root.child + kMaxEntries + 2, -1);
    root.n = 1;
    root.key[0] = entry.key;
    root.value[0] = entry.value;
    root.child[0] = root_;
    root.child[1] = entry.right;
    const int offset = take_page();
    if (offset < 0 || !writepage(offset, root)) return false;
    root_ = offset;
    if (!write_header_word(0, root_)) return false;
  }
  if (found_) return true;
  ++count_;
  return write_header_word(8, count_);
}

// Inserts *entry into the subtree at offset. When the subtree's root split, *up is set and
// *entry is the entry the parent takes, with the new page as its right child.
bool Tree::insertsub(int offset, Entry* entry, bool* up, int depth) {
  if (offset == -1) {
    *up = true;
    return true;
  }
  if (depth >= max_depth()) return fail();
  Page page;
  if (!readpage(offset, &page)) return false;
  const int i = search(page.key, page.n, entry->key);
  if (i < page.n && page.key[i] == entry->key) {
    found_ = true;
    *up = false;
    page.value[i] = entry->value;
    return writepage(offset, page);
  }
  if (!insertsub(page.child[i], entry, up, depth + 1)) return false;
  if (!*up) return true;
  if (page.n < kMaxEntries) {
    insertitem(&page, i, *entry);
    *up = false;
    return writepage(offset, page);
  }
  return split(offset, &page, i, entry);
}

void Tree::insertitem(Page* page, int position, const Entry& entry) {
  for (int j = page->n; j > position; --j) {
    page->key[j] = page->key[j - 1];
    page->value[j] = page->value[j - 1];
    page->child[j + 1] = page->child[j];
  }
  page->key[position] = entry.key;
  page->value[position] = entry.value;
  page->child[position + 1] = entry.right;
  ++page->n;
}

// Splits a full page taking *entry at position: of the 25 entries the first 12 stay, the 13th
// goes up (into *entry, with the new page as its right child) and the last 12 go to a new page.
bool Tree::split(int offset, Page* page, int position, Entry* entry) {
  insertitem(page, position, *entry);
  Page right;
  std::fill(right.child, right.child + kMaxEntries + 2, -1);
  right.n = kMinEntries;
  for (int j = 0; j < kMinEntries; ++j) {
    right.key[j] = page->key[kMinEntries + 1 + j];
    right.value[j] = page->value[kMinEntries + 1 + j];
  }
  for (int j = 0; j <= kMinEntries; ++j) right.child[j] = page->child[kMinEntries + 1 + j];
  page->n = kMinEntries;
  const int right_offset = take_page();
  if (right_offset < 0 || !writepage(right_offset, right) || !writepage(offset, *page))
    return false;
  *entry = Entry{page->key[kMinEntries], page->value[kMinEntries], right_offset};
  return true;
}

bool Tree::find(const void* key, void* value) {
  if (!wakeup()) return false;
  int k;
  std::memcpy(&k, key, sizeof k);
  const int stored = encodekey(k);
  Page page;
  int offset = root_;
  for (int depth = 0; offset != -1; ++depth) {
    if (depth >= max_depth() || !readpage(offset, &page)) return fail();
    const int i = search(page.key, page.n, stored);
    if (i < page.n && page.key[i] == stored) {
      std::memcpy(value, &page.value[i], sizeof(int));
      return true;
    }
    offset = page.child[i];
  }
  return false;
}

bool Tree::remove(const void* key) {
  if (!wakeup()) return false;
  int k;
  std::memcpy(&k, key, sizeof k);
  bool underfull = false;
  deleted_ = false;
  if (!deletesub(root_, encodekey(k), &underfull, 0) || !deleted_) return false;
  if (underfull) {
    Page root;
    if (!readpage(root_, &root)) return false;
    if (root.n == 0) {
      const int old = root_;
      root_ = root.child[0];
      if (!write_header_word(0, root_) || !free_page(old)) return false;
    }
  }
  --count_;
  return write_header_word(8, count_);
}

// Removes the stored key from the subtree at offset; *underfull tells whether that subtree's
// root page was changed and holds fewer than 12 entries.
bool Tree::deletesub(int offset, int key, bool* underfull, int depth) {
  *underfull = false;
  if (offset == -1) return true;
  if (depth >= max_depth()) return fail();
  Page page;
  if (!readpage(offset, &page)) return false;
  const int i = search(page.key, page.n, key);
  bool child_underfull = false;
  int child = i;
  if (i < page.n && page.key[i] == key) {
    deleted_ = true;
    if (page.leaf()) {
      for (int j = i; j + 1 < page.n; ++j) {
        page.key[j] = page.key[j + 1];
        page.value[j] = page.value[j + 1];
      }
      --page.n;
      *underfull = page.n < kMinEntries;
      return writepage(offset, page);
    }
    // Replace the entry by the first of the leftmost leaf of its right subtree, then remove that
    // one from the subtree.
    Page leaf;
    int next = page.child[i + 1];
    for (int d = depth + 1;; ++d) {
      if (d >= max_depth() || !readpage(next, &leaf)) return fail();
      if (leaf.leaf()) break;
      next = leaf.child[0];
    }
    if (leaf.n == 0) return fail();
    page.key[i] = leaf.key[0];
    page.value[i] = leaf.value[0];
    child = i + 1;
    if (!deletesub(page.child[child], page.key[i], &child_underfull, depth + 1)) return false;
  } else {
    if (page.leaf()) return true;
    if (!deletesub(page.child[child], key, &child_underfull, depth + 1)) return false;
    if (!deleted_) return true;
    if (!child_underfull) return true;
  }
  if (child_underfull && !restore(&page, child)) return false;
  *underfull = page.n < kMinEntries;
  return writepage(offset, page);
}

// Refills child i of parent, left with fewer than 12 entries, from a neighbour with more than
// 12, or merges it with that neighbour.
bool Tree::restore(Page* parent, int i) {
  const int l = i == 0 ? 0 : i - 1;
  if (parent->n < 1 || l + 1 > parent->n) return fail();
  Page left, right;
  if (!readpage(parent->child[l], &left) || !readpage(parent->child[l + 1], &right)) return false;
  if (left.leaf() != right.leaf()) return fail();
  if (i == 0)
    return right.n > kMinEntries ? moveleft(parent, 1, &left, &right)
                                 : combine(parent, 1, &left, &right);
  return left.n > kMinEntries ? moveright(parent, i, &left, &right)
                              : combine(parent, i, &left, &right);
}

// The parent's entry i - 1 moves down to the end of child i - 1; child i's first entry moves
// up in its place, its first child going with the entry that moved down.
bool Tree::moveleft(Page* parent, int i, Page* left, Page* right) {
  if (right->n < 1 || left->n >= kMaxEntries) return fail();
  left->key[left->n] = parent->key[i - 1];
  left->value[left->n] = parent->value[i - 1];
  left->child[left->n + 1] = right->child[0];
  ++left->n;
  parent->key[i - 1] = right->key[0];
  parent->value[i - 1] = right->value[0];
  for (int j = 0; j + 1 < right->n; ++j) {
    right->key[j] = right->key[j + 1];
    right->value[j] = right->value[j + 1];
  }
  for (int j = 0; j < right->n; ++j) right->child[j] = right->child[j + 1];
  right->child[right->n] = -1;
  --right->n;
  return writepage(parent->child[i - 1], *left) && writepage(parent->child[i], *right);
}

// The parent's entry i - 1 moves down to the front of child i; child i - 1's last entry moves
// up in its place, its last child going with the entry that moved down.
bool Tree::moveright(Page* parent, int i, Page* left, Page* right) {
  if (left->n < 1 || right->n >= kMaxEntries) return fail();
  for (int j = right->n; j > 0; --j) {
    right->key[j] = right->key[j - 1];
    right->value[j] = right->value[j - 1];
  }
  for (int j = right->n + 1; j > 0; --j) right->child[j] = right->child[j - 1];
  right->key[0] = parent->key[i - 1];
  right->value[0] = parent->value[i - 1];
  right->child[0] = left->child[left->n];
  ++right->n;
  parent->key[i - 1] = left->key[left->n - 1];
  parent->value[i - 1] = left->value[left->n - 1];
  left->child[left->n] = -1;
  --left->n;
  return writepage(parent->child[i - 1], *left) && writepage(parent->child[i], *right);
}

// Merges child i into child i - 1 around the parent's entry i - 1, which the parent loses with
// child i; child i's page goes to the free-page list.
bool Tree::combine(Page* parent, int i, Page* left, Page* right) {
  if (left->n + 1 + right->n > kMaxEntries) return fail();
  const int right_offset = parent->child[i];
  left->key[left->n] = parent->key[i - 1];
  left->value[left->n] = parent->value[i - 1];
  left->child[left->n + 1] = right->child[0];
  ++left->n;
  for (int j = 0; j < right->n; ++j) {
    left->key[left->n + j] = right->key[j];
    left->value[left->n + j] = right->value[j];
    left->child[left->n + j + 1] = right->child[j + 1];
  }
  left->n += right->n;
  for (int j = i - 1; j + 1 < parent->n; ++j) {
    parent->key[j] = parent->key[j + 1];
    parent->value[j] = parent->value[j + 1];
  }
  for (int j = i; j < parent->n; ++j) parent->child[j] = parent->child[j + 1];
  parent->child[parent->n] = -1;
  --parent->n;
  return writepage(parent->child[i - 1], *left) && free_page(right_offset);
}

void Tree::clear() { format_dbfile(); }

void Tree::sleep() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Tree::sync() { return fd_ < 0 || fsync(fd_) == 0; }

template <typename Visit>
bool Tree::travel(int page, int depth, long long* visited, Visit& visit) {
  if (page == -1) return true;
  if (depth >= max_depth() || ++*visited > (file_size_ - kHeaderSize) / kPageSize) return fail();
  Page p;
  if (!readpage(page, &p)) return false;
  for (int j = 0; j < p.n; ++j)
    if (!visit(decodekey(p.key[j]), p.value[j])) return false;
  if (p.leaf()) return true;
  for (int j = 0; j <= p.n; ++j)
    if (!travel(p.child[j], depth + 1, visited, visit)) return false;
  return true;
}

bool Tree::__travel(int page, TravelCallback callback, void* context) {
  if (!wakeup()) return false;
  long long visited = 0;
  auto visit = [&](int key, int value) { return callback(key, value, context); };
  return travel(page, 0, &visited, visit);
}

bool Tree::__travel(int page, FILE* stream) {
  if (!wakeup()) return false;
  long long visited = 0;
  auto visit = [&](int key, int) {
    const std::uint16_t length = sizeof key;
    return std::fwrite(&length, sizeof length, 1, stream) == 1 &&
           std::fwrite(&key, sizeof key, 1, stream) == 1;
  };
  return travel(page, 0, &visited, visit);
}

bool Tree::write_to_iteratorfile(FILE* stream) {
  if (!wakeup()) return false;
  return __travel(root_, stream);
}

void Tree::read_usedspace_and_freespace(int* used, int* free) {
  *used = 0;
  *free = 0;
  unsigned char words[8];
  if (!wakeup() || !Read(12, words, 8)) return;
  *used = get_le(words);
  *free = get_le(words + 4);
}

bool Tree::write_usedspace_and_freespace(int used, int free) {
  if (!wakeup()) return false;
  unsigned char words[8];
  put_le(words, used);
  put_le(words + 4, free);
  return Write(12, words, 8);
}
