// A memory stream over the bytes of a typed buffer of numbers. An own copy
// writes its newest bytes back into the buffer on flush and close: as many
// as the buffer holds, ending at the data end. A borrowed stream reads the
// buffer's bytes in place; once the buffer's storage is gone it reads as
// empty. The buffer is held until close; after close the block, a private
// copy by then, is the stream's own.
#ifndef QO_BUF_STREAM_H
#define QO_BUF_STREAM_H

#include "qo/interfaces.h"
#include "qo/mem_stream.h"

// The interned type name "buffer-stream".
extern char const* SYM_qo_buf_stream_t_TypeName_;

class qo_buf_stream_t : public qo_write_back_stream_t<BufferBase> {
 public:
  // b's storage is live and of at most INT_MAX bytes (see can_stream).
  qo_buf_stream_t(BufferBase* b, bool borrowed);

  // Whether a stream may run over b: numbers only (a byte stream over names
  // or values would forge them), and no more bytes than a stream offset holds.
  static bool can_stream(BufferBase* b);

  int get_object_size() const override { return sizeof(qo_buf_stream_t); }
  // "buffer-stream", then the memory stream chain.
  char const* type_of(int n) const override;
  // "##(BUFFER-STREAM)", whatever `exact` asks.
  void write(QoOutput& out, bool exact) override;

  char pad_char() const override { return 0; }

 protected:
  void _follow_owner() override;
  // false when the buffer's storage is gone or the buffer is read only.
  bool write_back() override;
};

#endif
