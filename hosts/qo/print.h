// What "print" and "princ" tell of their writes to standard output.
#ifndef QO_PRINT_H
#define QO_PRINT_H

// How many bytes print and princ have written to standard output: a long line goes out in pieces,
// each counted, to a pipe of no more than it has room for and to a terminal or socket of a page,
// so while a long one is written to a reader that takes it, the count grows.
unsigned long long printed_bytes();

#endif
