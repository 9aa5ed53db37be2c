// The figures of telmar_bench: each *_bench.cc file declares here the figures it measures;
// main.cc lists them all and prints them.
#ifndef TELMAR_BENCH_FIGURE_H
#define TELMAR_BENCH_FIGURE_H

#include <filesystem>

#include "report.h"

// The temporary folder the figures write their files in; main.cc makes it and removes it.
std::filesystem::path& work_folder();

// text_bench.cc: CSV, the logger, Shift JIS conversion and day numbers.
Figure csv_write();
Figure csv_read();
template <int Threads>
Figure logger_general();
Figure sjisconv_hankaku_rate();
Figure days_decode();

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
// The same records in the record database and in SQLite, side by side (the SQLite figures have no
// samples when the bench was built without SQLite).
Figure db_reopen_1k();
Figure sqlite_reopen_1k();
Figure sqlite_scan_1k();
Figure db_reopen_10k();
Figure sqlite_reopen_10k();
Figure sqlite_scan_10k();
Figure db_reopen_100k();
Figure sqlite_reopen_100k();
Figure sqlite_scan_100k();
Figure db_lookup_1k();
Figure sqlite_lookup_1k();
Figure db_lookup_10k();
Figure sqlite_lookup_10k();
Figure db_lookup_100k();
Figure sqlite_lookup_100k();
Figure db_rewrite_1k();
Figure sqlite_rewrite_1k();
Figure db_rewrite_10k();
Figure sqlite_rewrite_10k();
Figure db_rewrite_100k();
Figure sqlite_rewrite_100k();
// Two processes on one file of 100,000 records, beside db.rewrite.100k and db.lookup.100k of one.
Figure db_shared_write();
Figure db_shared_lookup();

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
