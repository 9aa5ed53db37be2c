// One figure of telmar_bench: its samples and their unit. Each *_bench.cc file declares here the
// figures it measures; text_bench.cc lists them all and prints them.
#ifndef TELMAR_BENCH_FIGURE_H
#define TELMAR_BENCH_FIGURE_H

#include <vector>

struct Figure {
  std::vector<double> samples;
  const char* unit;
};

// http_bench.cc: the HTTP responder on 127.0.0.1.
Figure http_get();
Figure http_get_rate();
Figure http_post();

// toolkit_bench.cc: the toolkit model.
Figure toolkit_exec();
Figure toolkit_timers();
Figure toolkit_post();
Figure toolkit_deliver();

// db_bench.cc: the record database and its B-tree.
Figure db_write_new();
Figure db_read_random();
Figure db_rewrite_grow();
Figure db_open_scan();
Figure db_compact();
Figure db_write_new_btree();
Figure btree_insert();
Figure btree_find();

// list_bench.cc: the list and tree wrappers.
Figure list_add();
Figure list_sort();
Figure tree_pack();
Figure tree_unpack();

// resizer_bench.cc: the window resizer.
Figure resizer_layout();

// backend_bench.cc: the FLTK backend, on a real display; a figure without one has no samples.
Figure backend_draw();
Figure backend_text();

// telmar_bench.cc: the device program, headless.
Figure telmar_monitor();
Figure telmar_keys();

// telmar_bench.cc: the device link, with a ClientLink peer in the same process.
Figure link_ack();
Figure link_in();

#endif  // TELMAR_BENCH_FIGURE_H
