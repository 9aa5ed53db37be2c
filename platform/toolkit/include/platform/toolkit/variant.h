// The toolkit's variant value: what a property or a named variant datum holds. It keeps the kind
// it was given (integer, floating, text or pointer) and converts when read as another: a text
// read as a number is parsed as far as it is a number (0 when it is none), a floating value read
// as an integer is truncated toward zero (NaN: 0; beyond a long: its nearest end), a number read
// as a text is written in decimal. An empty variant reads 0, "" and null.
#ifndef PLATFORM_TOOLKIT_VARIANT_H
#define PLATFORM_TOOLKIT_VARIANT_H

#include <string>

class WSCvariant {
 public:
  enum Kind { NONE, INTEGER, FLOATING, TEXT, POINTER };

  WSCvariant() = default;
  WSCvariant(long v) : kind_(INTEGER), i_(v) {}
  WSCvariant(int v) : kind_(INTEGER), i_(v) {}
  WSCvariant(short v) : kind_(INTEGER), i_(v) {}
  WSCvariant(char v) : kind_(INTEGER), i_(v) {}
  WSCvariant(unsigned char v) : kind_(INTEGER), i_(v) {}
  WSCvariant(unsigned v) : kind_(INTEGER), i_(v) {}
  WSCvariant(unsigned long v) : kind_(INTEGER), i_(static_cast<long>(v)) {}
  WSCvariant(bool v) : kind_(INTEGER), i_(v) {}
  WSCvariant(double v) : kind_(FLOATING), d_(v) {}
  WSCvariant(const char* v) : kind_(TEXT), s_(v ? v : "") {}
  WSCvariant(std::string v) : kind_(TEXT), s_(std::move(v)) {}
  WSCvariant(void* v) : kind_(POINTER), p_(v) {}

  Kind kind() const { return kind_; }
  long getLong() const;
  int getInt() const { return static_cast<int>(getLong()); }
  short getShort() const { return static_cast<short>(getLong()); }
  char getChar() const { return static_cast<char>(getLong()); }
  unsigned getUnsigned() const { return static_cast<unsigned>(getLong()); }
  bool getBool() const { return getLong() != 0; }
  double getDouble() const;
  std::string getString() const;
  void* getPointer() const { return kind_ == POINTER ? p_ : nullptr; }

  bool operator==(const WSCvariant& o) const;

 private:
  Kind kind_ = NONE;
  long i_ = 0;
  double d_ = 0;
  std::string s_;
  void* p_ = nullptr;
};

#endif  // PLATFORM_TOOLKIT_VARIANT_H
