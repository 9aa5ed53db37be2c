// KAV-csv: lines of comma-separated fields on a C stream.
//
// Both work on bytes, not characters: a double quote after a Shift_JIS lead byte is doubled
// and read as any other, so every line read gives back the fields it was written from.
// As written: every field in double quotes, each double quote inside doubled, fields separated by
// one comma, the line ended by one line feed; an empty list is a bare line feed.
// As read: a field is quoted (from a double quote to the next lone double quote, two double quotes
// standing for one; commas and line feeds inside are text; blanks other than a line feed after
// it are skipped, so a carriage return before the line feed is dropped) or bare (everything up to
// the next comma, line feed or end of file, as it is: blanks, double quotes and a carriage return
// included). A NUL byte ends a field's text; the rest of that field is read and dropped.
#ifndef TELMAR_KAV_CSV_H
#define TELMAR_KAV_CSV_H

#include <cstdio>
#include <list>
#include <string>

class CSV {
 public:
  // Writes fields as one line. Note the sense of the result: true when the stream reports an
  // error after the line (ferror), false when all went well. It does not stop at an error.
  static bool write(std::FILE* f, const std::list<std::string>& fields);
  // Empties fields and reads one line into it: true when a whole line was read. False at the end
  // of the file (fields empty), for a quoted field open at the end of the file (that field
  // dropped), and when a quoted field is followed by something other than blanks, a comma or a
  // line feed (the fields before it kept).
  static bool read(std::FILE* f, std::list<std::string>& fields);
  // Reads one field, quoted or bare, into field; false at the end of the file before the field
  // starts or inside a quoted field.
  static bool getfield(std::FILE* f, std::string& field);
  // Reads a bare field into field: up to, not including, a comma, a line feed or the end of the
  // file, which stays to be read. Always true.
  static bool getfield_nocomma(std::FILE* f, std::string& field);
};

// Opens the file at path with the program the desktop associates with it (xdg-open, the path its
// one argument). When that program cannot be started or reports failure, a message box says that
// no application is associated with CSV files; the box comes later, from the loop. GUI thread.
void csv_open(const char* path);

#endif  // TELMAR_KAV_CSV_H
