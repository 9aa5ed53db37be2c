// KAV-wrapper: small text utilities shared by the library's dialogs, lists and date labels:
// decimal text of 64-bit integers, a multiplicative text hash, full-width replacements of
// separators, a letters-only escape code, joining and splitting on a separator text, and the
// texts of dates (year/month/day with an optional weekday mark) and times (hour:minute).
//
// Texts are bytes; Japanese texts are Shift_JIS. Nothing here keeps state or reports an error:
// a piece that is no number reads as 0, and dates are not validated (month 13 packs as 13).
// Local time is the C library's, after the TZ variable.
#ifndef TELMAR_KAV_WRAPPER_H
#define TELMAR_KAV_WRAPPER_H

#include <list>
#include <string>
#include <vector>

// Writes the decimal digits of v right-aligned into buf, ending with the terminating zero at
// buf[size - 1], and returns the first digit (0 gives "0"). When the digits and the zero do not
// fit, or size <= 0, writes nothing and returns null.
char* _ulltoa(unsigned long long v, char* buf, int size);
// Decimal text of v.
std::string ulltoa(unsigned long long v);
// Decimal text of v, with a minus sign when negative.
std::string lltoa(long long v);

// h = seed, then h = h * 37 + b for each byte b (unsigned) of the len bytes at data, modulo 2^64;
// len <= 0 gives the seed.
unsigned long long md_hash(const void* data, int len, unsigned long long seed);

// s with every occurrence of from replaced by to, left to right without overlap, matching whole
// characters only (a null from or to counts as empty; an empty from changes nothing).
std::string chr_escape(const std::string& s, const char* from, const char* to);
// Every comma replaced by the full-width comma.
std::string comma_escape(const std::string& s);
// Every colon replaced by the full-width colon.
std::string colon_escape(const std::string& s);

// Letters-only escape of s up to its first zero byte: ASCII letters stay, every other byte becomes
// its value in exactly three decimal digits (a space becomes 032).
std::string escape(const std::string& s);
// The inverse of escape: letters stay, any other character starts a three-character decimal code
// that becomes one byte (its value modulo 256). A code cut short by the end of s is copied as it
// stands.
std::string unescape(const std::string& s);

// The elements in order with sep between each two; an empty container gives an empty text.
std::string join(const std::list<std::string>& items, std::string sep);
std::string join(const std::vector<std::string>& items, std::string sep);

// Empties out, then appends the pieces of text between the occurrences of sep (left to right,
// without overlap), empty pieces included; returns their number. An empty text gives one empty
// piece, an empty sep one piece, the whole text.
int split(std::list<std::string>& out, std::string text, std::string sep);
int split(std::vector<std::string>& out, std::string text, std::string sep);

// "%d/%02d/%02d" of year, month and day, followed by the weekday mark "(日)" ... "(土)" when
// weekday is true.
std::string strdate_pack(int y, int m, int d, bool weekday);
// The same for the local date of t (seconds since 1970); empty when t has no local date.
std::string strdate_pack(long t, bool weekday);
// Reads year, month and day from the pieces 0, 1 and 2 of text split at "/" (a missing or
// non-numeric piece reads as 0, a number beyond int as the nearest int) and stores them through
// the pointers that are not null; w gets the weekday number, 0 (Sunday) to 6 (Saturday).
void strdate_parse(std::string text, int* y, int* m, int* d, int* w);
// The date that strdate_parse reads from text, packed with its weekday mark.
std::string strdate_long(const std::string& text);
// The same without the mark.
std::string strdate_short(const std::string& text);

// "%02d:%02d" of hour and minute.
std::string strtime_pack(int h, int min);
// The local hour and minute of t in that form; empty when t has no local time.
std::string strtime_pack(long t);
// Reads hour and minute from the pieces 0 and 1 of text split at ":", as strdate_parse reads,
// and stores each piece that text has through its pointer when that is not null (so "9" sets
// the hour and leaves the minute as it was).
void strtime_parse(std::string text, int* h, int* min);

#endif  // TELMAR_KAV_WRAPPER_H
