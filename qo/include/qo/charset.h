// Character sets. Text is bytes; strings and streams count and cut it in
// letters, and a set tells from a letter's first byte how many bytes the
// letter has. A letter's integer code is its bytes read big-endian, each
// byte unsigned: Shift_JIS 0x82 0xA0 is 0x82A0, a single byte b is b.
#ifndef QO_CHARSET_H
#define QO_CHARSET_H

class QoCharSetBase {
 public:
  // Bytes of the letter that begins with first; 0 for the terminator.
  // Trailing bytes may look like lead bytes, so text is walked only forward
  // from a letter boundary.
  virtual int char_length(char first) const = 0;

  // Writes the bytes of code to dst (room for 4), first byte highest, no
  // terminator; answers how many (1 to 4). Code 0 is the one byte 0x00; a
  // negative code gives one byte.
  virtual int int_to_mb(int code, char* dst) const;

  // The code of the n bytes at src, first byte highest; 0 when n < 1.
  static int mb_to_int(char const* src, int n);

 protected:
  // Sets are singletons that live until the process ends: never deleted.
  ~QoCharSetBase() = default;
};

// Every byte but 0x00 is a letter of its own.
class QoAscii : public QoCharSetBase {
 public:
  int char_length(char first) const override;
  static QoAscii const* get_static_instance();
};

// 0x8E and 0xA1-0xFE lead 2-byte letters, 0x8F a 3-byte letter.
class QoEucJp : public QoCharSetBase {
 public:
  int char_length(char first) const override;
  static QoEucJp const* get_static_instance();
};

// 0x81-0x9F and 0xE0-0xEF lead 2-byte letters; 0x80, the one-byte katakana
// 0xA0-0xDF and 0xF0-0xFF are letters of one byte.
class QoShiftJis : public QoCharSetBase {
 public:
  int char_length(char first) const override;
  static QoShiftJis const* get_static_instance();
};

// The process-wide default set, used by every string and stream not given
// its own. Shift_JIS until a host sets another; the library never sets it.
class QoCharSetRoot {
 public:
  QoCharSetRoot() = delete;
  static QoCharSetBase const* get_system_default();
  // set must outlive its use; null restores Shift_JIS.
  static void set_system_default(QoCharSetBase const* set);
};

#endif
