// Buffer streams.
#include "qo/buf_stream.h"

#include <climits>
#include <cstring>

#include "qo/printer.h"
#include "qo/symbol.h"

QO_SYMREGISTER(SYM_qo_buf_stream_t_TypeName_, "buffer-stream");

// The size is narrowed to int here, so can_stream must have accepted the buffer first.
qo_buf_stream_t::qo_buf_stream_t(BufferBase* b, bool borrowed)
    : qo_write_back_stream_t(b->begin_addr(), static_cast<int>(b->get_byte_size()), borrowed, b) {}

bool qo_buf_stream_t::can_stream(BufferBase* b) {
  return b->numeric() && b->get_byte_size() <= INT_MAX;
}

char const* qo_buf_stream_t::type_of(int n) const {
  return n == 0 ? SYM_qo_buf_stream_t_TypeName_ : qo_mem_stream_t::type_of(n - 1);
}

void qo_buf_stream_t::write(QoOutput& out, bool) {
  out << "##(BUFFER-STREAM)";
}

// The buffer may have moved, changed size or lost its storage since the last use. The stream is
// pointed at the present bytes, or at none once the storage is gone.
void qo_buf_stream_t::_follow_owner() {
  if (!target)
    return;
  if (target->storage_live())
    _rebase(target->begin_addr(), static_cast<int>(target->get_byte_size()));
  else
    _rebase("", 0);
}

// A borrowed stream never changes the bytes, so it has nothing to write back;
// a read-only buffer takes nothing.
bool qo_buf_stream_t::write_back() {
  if (borrowed)
    return true;
  // The buffer takes the last n bytes of the data: with n 8 and data_end 20, those at 12 to 19.
  // Fewer than n bytes fail, with nothing copied.
  long long n = target->get_byte_size();
  if (!target->writable() || !target->storage_live() || n > data_end)
    return false;
  if (n > 0)
    std::memcpy(target->begin_addr(), base + data_end - n, n);
  return true;
}
