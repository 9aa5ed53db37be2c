/*
 * Tests a tree of int keys and values kept in a file, both through its calls and through the bytes
 * it leaves on disk. TreeFile decodes the file without the tree's help, and tree_ok compares the
 * outcome with a std::map that the test changes in step with the tree. The file is often read
 * while the tree still has it open, so a change must have reached the file by the time the call
 * returns. Later tests cover walks, clearing, closing and reopening, and files damaged on purpose.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support_env.h"
#include "telmar/KAV-database.h"

namespace {

using IntTree = BalancedTree<int, int>;
// The header is five 4-byte words: root offset at 0, first free page at 4, entry count at 8, and
// two space words at 12 and 16. A page holds a count word, up to 24 pairs of 8 bytes and up to 25
// child offsets: 4 + 192 + 100 = 296 bytes.
constexpr int kHeader = IntTree::kHeaderSize;
constexpr int kPage = IntTree::kPageSize;

// Read in one piece: the random-steps test reads the file after every step, and a byte-wise
// read of it, unoptimised as test code is, cost most of that test's time.
std::vector<unsigned char> read_image(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The stream opens at its end, so tellg gives the size. A file that cannot be opened gives an
  // empty vector, which check() then reports as a wrong size.
  std::vector<unsigned char> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Replaces the whole file, so an image cut to 10 bytes leaves a file of 10 bytes with no old tail.
void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Words are little-endian whatever the host: bytes 3C 01 00 00 give 316, and four FF bytes give
// -1, the mark for "no page". at() throws if the word runs past the end.
int word_at(const std::vector<unsigned char>& bytes, std::size_t at) {
  std::uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | bytes.at(at + i);
  return static_cast<int>(bits);
}

// The inverse of word_at. Shifting the unsigned form makes negative values work too: -1 becomes
// four FF bytes.
void put_word(std::vector<unsigned char>* bytes, std::size_t at, int value) {
  for (int i = 0; i < 4; ++i) bytes->at(at + i) = static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// Reads a tree file on its own, independently of the tree's code, and checks it: whole pages;
// every page reached once from the root or the free-page list, none lost; every non-root page
// with 12..24 entries (the root 1..24), stored keys strictly ascending and inside the bounds
// its parent gives; leaves all at one depth; the header's count equal to the entries. Gives
// the decoded keys with their values (when entries is not null), or a failure.
class TreeFile {
 public:
  explicit TreeFile(const std::string& path) : bytes_(read_image(path)) {}

  // The size is tested first because the header words are read next. The tree is walked before the
  // free list, so a page that is in both is caught at the free list. State from an earlier run is
  // reset here.
  testing::AssertionResult check(std::map<int, int>* entries) {
    if (bytes_.size() < kHeader || (bytes_.size() - kHeader) % kPage != 0)
      return testing::AssertionFailure() << "file of " << bytes_.size() << " bytes";
    pages_ = static_cast<int>((bytes_.size() - kHeader) / kPage);
    seen_.assign(pages_, false);
    leaf_depth_ = -1;
    const int root = word_at(bytes_, 0);
    long long count = 0;
    if (root != -1) {
      // The 64-bit limits lie outside the range of int, so stored keys equal to INT32_MIN or
      // INT32_MAX still pass the strict comparisons.
      auto result = page(root, 0, INT64_MIN, INT64_MAX, entries, &count);
      if (!result) return result;
    }
    if (count != word_at(bytes_, 8))
      return testing::AssertionFailure() << "count " << word_at(bytes_, 8) << ", entries " << count;
    int free_pages = 0;
    // The first word of a free page links to the next one. An offset is checked before its link is
    // read, and seen_ ends a circular list at the first repeated page.
    for (int at = word_at(bytes_, 4); at != -1; at = word_at(bytes_, at)) {
      int index = 0;
      if (!page_index(at, &index) || seen_[index])
        return testing::AssertionFailure() << "free page " << at;
      seen_[index] = true;
      ++free_pages;
    }
    for (int i = 0; i < pages_; ++i)
      if (!seen_[i]) return testing::AssertionFailure() << "page " << kHeader + i * kPage << " lost";
    return testing::AssertionSuccess();
  }

  int pages() const { return pages_; }

 private:
  // Accepts only the start of a page inside the file: in a file of 908 bytes, 20, 316 and 612 give
  // indexes 0, 1 and 2. A -1 fails too, so an inner page with a missing child is reported.
  bool page_index(int at, int* index) const {
    if (at < kHeader || (at - kHeader) % kPage != 0 || (at - kHeader) / kPage >= pages_) return false;
    *index = (at - kHeader) / kPage;
    return true;
  }

  // Checks one page and then everything below it, adding its entries to *count. low and high are
  // exclusive limits on the stored keys.
  testing::AssertionResult page(int at, int depth, long long low, long long high,
                                std::map<int, int>* entries, long long* count) {
    int index = 0;
    if (!page_index(at, &index) || seen_[index])
      return testing::AssertionFailure() << "page offset " << at;
    // Marked before going down, so a child that points back to a page above it fails instead of
    // recursing without end.
    seen_[index] = true;
    const int n = word_at(bytes_, at);
    // This test must come before the entries are read: with n at most 24, every later read stays
    // inside the page.
    if (n < (depth == 0 ? 1 : 12) || n > 24)
      return testing::AssertionFailure() << "page " << at << " at depth " << depth << " holds " << n;
    // Ends up as low, the n keys, high. With keys 5 and 9 the three children must lie in (low, 5),
    // (5, 9) and (9, high).
    std::vector<long long> bounds{low};
    for (int i = 0; i < n; ++i) {
      const int stored = word_at(bytes_, at + 4 + 8 * i);
      if (stored <= bounds.back() || stored >= high)
        return testing::AssertionFailure() << "page " << at << ": entry " << i << " out of order";
      bounds.push_back(stored);
      // The file is ordered by encoded key, so decoding happens only here, after the order has
      // been checked.
      if (entries) (*entries)[IntTree::decodekey(stored)] = word_at(bytes_, at + 8 + 8 * i);
      ++*count;
    }
    bounds.push_back(high);
    // Child offsets follow the last entry in use, so their place moves with n: 12 bytes into the
    // page for one entry, 196 for 24.
    const int first = word_at(bytes_, at + 4 + 8 * n);
    if (first == -1) {
      for (int i = 1; i <= n; ++i)
        if (word_at(bytes_, at + 4 + 8 * n + 4 * i) != -1)
          return testing::AssertionFailure() << "page " << at << ": mixed children";
      // The first leaf reached sets the depth that the other leaves must share.
      if (leaf_depth_ == -1) leaf_depth_ = depth;
      if (leaf_depth_ != depth) return testing::AssertionFailure() << "leaves at two depths";
      return testing::AssertionSuccess();
    }
    for (int i = 0; i <= n; ++i) {
      auto result = page(word_at(bytes_, at + 4 + 8 * n + 4 * i), depth + 1, bounds[i],
                         bounds[i + 1], entries, count);
      if (!result) return result;
    }
    return testing::AssertionSuccess();
  }

  std::vector<unsigned char> bytes_;
  int pages_ = 0;
  std::vector<bool> seen_;
  int leaf_depth_ = -1;
};

testing::AssertionResult tree_ok(const std::string& path, const std::map<int, int>& expected) {
  std::map<int, int> entries;
  auto result = TreeFile(path).check(&entries);
  if (!result) return result;
  if (entries != expected) return testing::AssertionFailure() << "entries differ";
  return testing::AssertionSuccess();
}

// GoogleTest builds a new fixture object for each test, so each one has its own folder_ and starts
// with no tree file.
class BTree : public ::testing::Test {
 protected:
  std::string path() const { return folder_.file("tree.qondx"); }
  long long file_size() const { return static_cast<long long>(std::filesystem::file_size(path())); }
  int header(int at) const { return word_at(read_image(path()), at); }

  TempFolder folder_;
};

// The keys include both ends of the int range and the edge of a signed byte. The last check rules
// out an encoding that merely returns its argument, which would also pass the round trip.
TEST_F(BTree, KeyMixingIsABijection) {
  for (int key : {0, 1, -1, 2, 12345, INT32_MIN, INT32_MAX, 0x7F, 0x80})
    EXPECT_EQ(IntTree::decodekey(IntTree::encodekey(key)), key) << key;
  EXPECT_NE(IntTree::encodekey(1), 1);
}

TEST_F(BTree, EmptyAndFirstKey) {
  IntTree tree(path());
  ASSERT_FALSE(tree.error());
  // An empty tree is the header alone. The first key below adds one page: 20 + 296 = 316.
  EXPECT_EQ(file_size(), 20);
  int value = 0;
  const int key = 7;
  EXPECT_FALSE(tree.find(&key, &value));
  EXPECT_FALSE(tree.remove(&key));
  EXPECT_EQ(tree.size(), 0);
  const int v = 70;
  ASSERT_TRUE(tree.regist(&key, &v));
  EXPECT_EQ(tree.root(), 20);
  EXPECT_EQ(file_size(), 316);
  EXPECT_EQ(header(0), 20);
  EXPECT_EQ(header(4), -1);
  EXPECT_EQ(header(8), 1);
  ASSERT_TRUE(tree.find(&key, &value));
  EXPECT_EQ(value, 70);
  const int v2 = 71;
  // Registering a key that is already there replaces its value and leaves the count at 1.
  ASSERT_TRUE(tree.regist(&key, &v2));
  EXPECT_EQ(tree.size(), 1);
  ASSERT_TRUE(tree.find(&key, &value));
  EXPECT_EQ(value, 71);
}

TEST_F(BTree, SplitMergeAndFreePageReuse) {
  std::map<int, int> expected;
  {
    IntTree tree(path());
    // Keys 0 to 23 fill the root. The 25th splits it into two leaves of 12 with one entry above
    // them, three pages in all: 20 + 3 * 296 = 908.
    for (int key = 0; key < 25; ++key) {
      const int value = key * 3;
      ASSERT_TRUE(tree.regist(&key, &value));
      expected[key] = value;
    }
    EXPECT_EQ(file_size(), 908);
    EXPECT_EQ(tree.size(), 25);
  }
  std::vector<unsigned char> bytes = read_image(path());
  const int root = word_at(bytes, 0);
  ASSERT_EQ(word_at(bytes, root), 1);
  // With one entry in the root, its two child offsets are at 4 + 8 = 12 and at 16.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(word_at(bytes, word_at(bytes, root + 12 + 4 * i)), 12);
  ASSERT_TRUE(tree_ok(path(), expected));

  // Reopened, remove keys until the root's only entry goes down into a merged page.
  IntTree tree(path());
  ASSERT_EQ(tree.size(), 25);
  const int old_root = tree.root();
  // A root over two leaves needs at least 1 + 12 + 12 = 25 entries, so the first removal already
  // forces the merge into a single page of 24.
  while (tree.root() == old_root) {
    const int key = expected.begin()->first;
    ASSERT_TRUE(tree.remove(&key));
    expected.erase(key);
    ASSERT_TRUE(tree_ok(path(), expected));
  }
  EXPECT_EQ(tree.free_head(), old_root);
  EXPECT_EQ(header(4), old_root);
  EXPECT_EQ(file_size(), 908);
  // The next split takes its new pages from the free-page list, the old root's first.
  for (int key = 100; expected.size() < 25; ++key) {
    ASSERT_TRUE(tree.regist(&key, &key));
    expected[key] = key;
  }
  EXPECT_EQ(file_size(), 908);
  ASSERT_TRUE(tree_ok(path(), expected));
  const std::vector<unsigned char> after = read_image(path());
  EXPECT_EQ(word_at(after, 4), -1);
  // The old root's page may come back as the new root or as either child; the test accepts all
  // three.
  EXPECT_TRUE(tree.root() == old_root || word_at(after, tree.root() + 12) == old_root ||
              word_at(after, tree.root() + 16) == old_root);
}

TEST_F(BTree, RandomStepsMatchAMap) {
  IntTree tree(path());
  std::map<int, int> expected;
  // The fixed seed repeats the same steps in each run, so the step number printed on failure can
  // be reached again.
  std::mt19937 random(20261213);
  // With only 1201 possible keys, replacing a present key and removing an absent one both come up
  // often.
  std::uniform_int_distribution<int> key_of(-600, 600);
  std::uniform_int_distribution<int> action(0, 9);
  for (int step = 0; step < 100000; ++step) {
    const int key = key_of(random);
    const int value = static_cast<int>(random());
    if (action(random) < 5) {
      ASSERT_TRUE(tree.regist(&key, &value)) << step;
      expected[key] = value;
    } else {
      ASSERT_EQ(tree.remove(&key), expected.erase(key) == 1) << step;
    }
    // The checks that follow straight after need the tree to open its file again by itself.
    if (step % 1000 == 999) tree.sleep();
    ASSERT_EQ(tree.size(), static_cast<int>(expected.size())) << step;
    int found = 0;
    ASSERT_EQ(tree.find(&key, &found), expected.count(key) == 1) << step;
    if (expected.count(key)) {
      ASSERT_EQ(found, expected[key]) << step;
    }
    // The structure is checked at each step; comparing keys and values with the map as well is
    // kept for every 500th.
    if (step % 500 == 0) {
      ASSERT_TRUE(tree_ok(path(), expected)) << step;
    } else {
      ASSERT_TRUE(TreeFile(path()).check(nullptr)) << step;
    }
  }
  ASSERT_TRUE(tree_ok(path(), expected));
  ASSERT_FALSE(tree.error());
}

bool collect_entry(int key, int value, void* context) {
  (*static_cast<std::map<int, int>*>(context))[key] = value;
  return true;
}

// Answering false ends the walk at once, and __travel then answers false as well.
bool stop_after_one(int, int, void* context) {
  ++*static_cast<int*>(context);
  return false;
}

TEST_F(BTree, WalksAndIteratorFile) {
  IntTree tree(path());
  std::map<int, int> expected;
  // 200 keys need far more than one page, so the walk has to go through child pages.
  for (int key = 0; key < 200; ++key) {
    const int value = -key;
    ASSERT_TRUE(tree.regist(&key, &value));
    expected[key] = value;
  }
  std::map<int, int> seen;
  EXPECT_TRUE(tree.__travel(tree.root(), collect_entry, &seen));
  EXPECT_EQ(seen, expected);
  int calls = 0;
  EXPECT_FALSE(tree.__travel(tree.root(), stop_after_one, &calls));
  EXPECT_EQ(calls, 1);

  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(tree.write_to_iteratorfile(stream));
  // The stream stands at its end after writing, and C requires a repositioning between writing to
  // a stream and reading from it.
  std::rewind(stream);
  std::map<int, int> keys;
  std::uint16_t length = 0;
  int key = 0;
  // Each record is a 2-byte length followed by the key's bytes, decoded and without its value, so
  // the value is worked out again from the key.
  while (std::fread(&length, sizeof length, 1, stream) == 1) {
    ASSERT_EQ(length, 4);
    ASSERT_EQ(std::fread(&key, sizeof key, 1, stream), 1u);
    keys[key] = -key;
  }
  std::fclose(stream);
  EXPECT_EQ(keys, expected);
}

TEST_F(BTree, SpaceWordsAndClear) {
  IntTree tree(path());
  ASSERT_TRUE(tree.write_usedspace_and_freespace(62, 21));
  int used = 0, free = 0;
  tree.read_usedspace_and_freespace(&used, &free);
  EXPECT_EQ(used, 62);
  EXPECT_EQ(free, 21);
  EXPECT_EQ(header(12), 62);
  EXPECT_EQ(header(16), 21);
  for (int key = 0; key < 30; ++key) ASSERT_TRUE(tree.regist(&key, &key));
  // Clearing drops the pages of 30 keys, cuts the file back to its header and sets the space words
  // to zero as well.
  tree.clear();
  EXPECT_EQ(tree.size(), 0);
  EXPECT_EQ(file_size(), 20);
  tree.read_usedspace_and_freespace(&used, &free);
  EXPECT_EQ(used + free, 0);
}

TEST_F(BTree, SleepClosesAndReopens) {
  IntTree tree(path());
  const int key = 5;
  ASSERT_TRUE(tree.regist(&key, &key));
  tree.sleep();
  int value = 0;
  ASSERT_TRUE(tree.find(&key, &value));
  EXPECT_EQ(value, 5);
}

TEST_F(BTree, UncreatableFileSetsTheErrorFlag) {
  // The folder "missing" does not exist, so the file cannot be created.
  IntTree tree(folder_.file("missing/tree"));
  EXPECT_TRUE(tree.error());
  const int key = 1;
  int value = 0;
  EXPECT_FALSE(tree.regist(&key, &key));
  EXPECT_FALSE(tree.find(&key, &value));
  EXPECT_FALSE(tree.remove(&key));
}

// A damaged file never ends the process: the tree sets its error flag, every operation answers
// false, and clear() makes it usable again.
TEST_F(BTree, DamagedFilesSetTheErrorFlag) {
  struct Case {
    const char* name;
    // Gets the whole image and the root's offset, and changes the image in place.
    void (*damage)(std::vector<unsigned char>* bytes, int root);
  };
  const Case cases[] = {
      {"cut to 30 bytes", [](std::vector<unsigned char>* b, int) { b->resize(30); }},
      {"cut inside the header", [](std::vector<unsigned char>* b, int) { b->resize(10); }},
      {"entry count 1000",
       [](std::vector<unsigned char>* b, int root) { put_word(b, root, 1000); }},
      {"entry count -1", [](std::vector<unsigned char>* b, int root) { put_word(b, root, -1); }},
      {"child is its own page",
       [](std::vector<unsigned char>* b, int root) {
         // All n + 1 children are redirected, so whichever way a search goes down it comes back to
         // the root. The count word is not touched, so reading it again on each turn is sound.
         for (int i = 0; i <= word_at(*b, root); ++i)
           put_word(b, root + 4 + 8 * word_at(*b, root) + 4 * i, root);
       }},
      {"child between pages",
       [](std::vector<unsigned char>* b, int root) {
         put_word(b, root + 4 + 8 * word_at(*b, root), root + 4);
       }},
      {"child past the end",
       [](std::vector<unsigned char>* b, int root) {
         put_word(b, root + 4 + 8 * word_at(*b, root), static_cast<int>(b->size()));
       }},
      {"root between pages", [](std::vector<unsigned char>* b, int) { put_word(b, 0, 21); }},
      {"negative count", [](std::vector<unsigned char>* b, int) { put_word(b, 8, -5); }},
      {"free list into the header", [](std::vector<unsigned char>* b, int) { put_word(b, 4, 8); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the tree would open the damaged file of the case before.
    std::filesystem::remove(path());
    {
      IntTree tree(path());
      // With 100 keys the root has children, which the cases that change child offsets depend on.
      // The block closes the tree before its file is edited.
      for (int key = 0; key < 100; ++key) ASSERT_TRUE(tree.regist(&key, &key));
    }
    std::vector<unsigned char> bytes = read_image(path());
    c.damage(&bytes, word_at(bytes, 0));
    write_bytes(path(), bytes);

    IntTree tree(path());
    int value = 0;
    // Damage may show when opening, finding or registering. A bad free list, for one, may stay
    // unnoticed until new keys need a page, hence the second hundred keys.
    bool failed = tree.error();
    for (int key = 0; key < 100 && !failed; ++key) failed = !tree.find(&key, &value) || value != key;
    for (int key = 100; key < 200 && !failed; ++key) failed = !tree.regist(&key, &key);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(tree.error());
    EXPECT_FALSE(tree.find(&value, &value));
    tree.clear();
    ASSERT_FALSE(tree.error());
    const int key = 3;
    ASSERT_TRUE(tree.regist(&key, &key));
    ASSERT_TRUE(tree.find(&key, &value));
    EXPECT_TRUE(tree_ok(path(), {{3, 3}}));
  }
}

}  // namespace
