// What "print" and "princ" tell of their writes to standard output.
#ifndef QO_PRINT_H
#define QO_PRINT_H

// How many pieces print and princ have written to standard output: a line goes out in pieces
// of at most 64 KiB, so while a long one is written to a reader that takes it, the count grows.
unsigned long printed_pieces();

#endif
