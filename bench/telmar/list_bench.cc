// Figures of the list wrappers: adding and sorting items of a list, packing and unpacking a tree.
// Each sample builds its list in a window of its own and deletes it afterwards.
#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "figure.h"
#include "platform/toolkit.h"
#include "telmar/KAV-balloonhelp.h"
#include "telmar/KAV-memoryfield.h"
#include "telmar/KAV-wrapper.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSamples = 5;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A list of 200 x 200 in a window, deleted with the window; the balloon window goes too.
struct ListInWindow {
  ListInWindow() : window(new WSCwindow(nullptr, "bench")), list(new WSClist(window, "list")) {
    list->setPropertyV("width", 200);
    list->setPropertyV("height", 200);
  }
  ~ListInWindow() {
    ListWrapperBase(list).clearall();
    WSGFdestroyWindow(window);
    WSCwindow *balloon = nullptr, *owner = nullptr;
    get_balloonhelp_info(&balloon, &owner);
    WSGFdestroyWindow(balloon);
    while (platform::toolkit::run_pending() > 0) {
    }
  }
  WSCwindow* window;
  WSClist* list;
};

// A label of 4 to 8 random two-byte Shift_JIS characters (kanji rows 0x88-0x9F).
std::string sjis_label(std::mt19937& random) {
  std::uniform_int_distribution<int> length(4, 8), lead(0x88, 0x9F), trail(0x40, 0xFC);
  std::string s;
  for (int n = length(random); n > 0; --n) {
    int t = trail(random);
    if (t == 0x7F) t = 0x80;
    s += static_cast<char>(lead(random));
    s += static_cast<char>(t);
  }
  return s;
}

// A tree of 10,000 items: 100 root folders, each holding 9 subfolders of 10 documents.
void build_tree(WSClist* list) {
  list->setPropertyV("type", 1);
  TreeWrapper tree(list);
  for (int r = 0; r < 100; ++r) {
    tree.append_rootfolder(nullptr);
    long root = list->getNum() - 1;
    tree.labelstring(root, "root " + std::to_string(r));
    for (int f = 0; f < 9; ++f) {
      tree.append_subfolder(root, nullptr);
      long folder = list->getNum() - 1;
      for (int d = 0; d < 10; ++d) tree.append_document(folder, nullptr);
    }
  }
}

}  // namespace

// list.add: 100,000 add_item calls on one list, us each.
Figure list_add() {
  Figure fig{{}, "us"};
  for (int s = 0; s < kSamples; ++s) {
    ListInWindow l;
    ListWrapper w(l.list);
    auto start = Clock::now();
    for (int i = 0; i < 100000; ++i) w.add_item("item", -1);
    fig.samples.push_back(ms_since(start) * 1000.0 / 100000);
  }
  return fig;
}

// list.sort: labelsort of 100,000 random Shift_JIS labels, ms.
Figure list_sort() {
  Figure fig{{}, "ms"};
  std::mt19937 random(1);
  for (int s = 0; s < kSamples; ++s) {
    ListInWindow l;
    ListWrapper w(l.list);
    for (int i = 0; i < 100000; ++i) w.add_item(sjis_label(random).c_str(), -1);
    auto start = Clock::now();
    w.labelsort();
    fig.samples.push_back(ms_since(start));
  }
  return fig;
}

// tree.pack: pack() of a 10,000-item tree, ms.
Figure tree_pack() {
  Figure fig{{}, "ms"};
  ListInWindow l;
  build_tree(l.list);
  for (int s = 0; s < kSamples; ++s) {
    auto start = Clock::now();
    std::unique_ptr<MemoryField> packed(TreeWrapper(l.list).pack());
    fig.samples.push_back(ms_since(start));
  }
  return fig;
}

// tree.unpack: unpack() of a packed 10,000-item tree into an empty tree list, ms.
Figure tree_unpack() {
  Figure fig{{}, "ms"};
  std::unique_ptr<MemoryField> packed;
  {
    ListInWindow l;
    build_tree(l.list);
    packed.reset(TreeWrapper(l.list).pack());
  }
  for (int s = 0; s < kSamples; ++s) {
    ListInWindow l;
    l.list->setPropertyV("type", 1);
    auto start = Clock::now();
    TreeWrapper(l.list).unpack(packed.get());
    fig.samples.push_back(ms_since(start));
  }
  return fig;
}
