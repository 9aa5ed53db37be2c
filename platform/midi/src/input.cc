// platform/midi: an input port's parse of received bytes and its delivery thread.
//
// Bytes are parsed on the thread that receives them, into whole messages that are queued to the
// delivery thread, which calls the listener. Each queued message carries the run (the count of
// starts) it was received in and is delivered only while that run lasts, so nothing received
// before a `stop` reaches the listener after it.
#include <algorithm>

#include "platform/midi.h"

namespace platform::midi {

namespace {
constexpr std::uint32_t kShort = 0, kLong = 1;  // codes of queued messages
}

// Parse state across `receive` calls: a system exclusive message may come in pieces.
struct InputPort::Parse {
  bool in_sysex = false;
  std::vector<unsigned char> sysex;  // its first `max_sysex` bytes
  std::size_t sysex_size = 0;        // its bytes so far, those beyond `max_sysex` included

  void begin_sysex() {
    in_sysex = true;
    sysex.assign(1, 0xF0);
    sysex_size = 1;
  }
  void add_sysex(std::span<const unsigned char> run) {
    const std::size_t take = std::min(max_sysex - sysex.size(), run.size());
    // Grown by doubling up to `max_sysex`, with room for the 0xF7: never the vector's own
    // doubling past it, whose large blocks the allocator maps and unmaps for each message.
    if (sysex.size() + take > sysex.capacity())
      sysex.reserve(std::min(max_sysex, std::max(2 * sysex.capacity(), sysex.size() + take + 1)));
    sysex.insert(sysex.end(), run.begin(), run.begin() + take);
    sysex_size += run.size();
  }
  void drop_sysex() {
    in_sysex = false;
    sysex.clear();
    sysex_size = 0;
  }
};

InputPort::InputPort(Listener& listener, std::function<void()> close)
    : listener_(listener), close_(std::move(close)), parse_(std::make_unique<Parse>()) {
  thread_ = sys::start_thread(&InputPort::deliver_loop, this);
}

InputPort::~InputPort() {
  stop();
  close_();
  queue_.close();
  thread_.join();
}

void InputPort::start() {
  std::lock_guard lk(state_m_);
  if (started_) return;
  started_ = true;
  ++run_;
}

void InputPort::stop() {
  {
    std::lock_guard lk(state_m_);
    started_ = false;
    parse_->drop_sysex();
  }
  // Wait for a listener call under way; the delivery thread itself holds `call_m_` already.
  if (std::this_thread::get_id() != thread_.get_id()) {
    std::lock_guard call(call_m_);
  }
}

void InputPort::push(sys::Message m) {
  m.wparam = static_cast<std::uintptr_t>(run_);
  queue_.post(std::move(m));
}

void InputPort::receive(std::span<const unsigned char> bytes) {
  std::lock_guard lk(state_m_);
  if (!started_) return;
  Parse& p = *parse_;
  std::size_t stray = 0;  // data bytes outside any message, reported once per call
  unsigned char pending[3];
  unsigned pending_length = 0, pending_have = 0;  // a short message being collected

  auto push_short = [this](const unsigned char* b, unsigned length) {
    sys::Message m;
    m.code = kShort;
    std::uint32_t packed = 0;
    for (unsigned i = 0; i < length; ++i) packed |= std::uint32_t{b[i]} << (8 * i);
    m.lparam = static_cast<std::intptr_t>(packed | (std::uint32_t{length} << 24));
    push(std::move(m));
  };
  auto drop_pending = [&] {
    if (pending_length != 0) trace("midi in: dropped incomplete message 0x%02X\n", pending[0]);
    pending_length = 0;
  };

  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = bytes[i];
    if (p.in_sysex && b < 0x80) {  // a run of data bytes joins the message in one step
      const auto from = bytes.begin() + i;
      const auto run = std::find_if(from, bytes.end(), [](unsigned char c) { return c >= 0x80; });
      p.add_sysex({from, run});
      i += run - from - 1;
      continue;
    }
    if (b >= 0xF8) {  // real-time: a message of its own wherever it comes
      if (short_length(b) != 0)
        push_short(&b, 1);
      else
        trace("midi in: dropped undefined status byte 0x%02X\n", b);
      continue;
    }
    if (b < 0x80) {
      if (pending_length != 0) {
        pending[pending_have++] = b;
        if (pending_have == pending_length) {
          push_short(pending, pending_length);
          pending_length = 0;
        }
      } else {
        ++stray;
      }
      continue;
    }
    // A status byte ends whatever was under way.
    drop_pending();
    if (p.in_sysex) {
      if (b == 0xF7) {
        p.add_sysex({&b, 1});
        if (p.sysex_size > max_sysex)
          trace("midi in: system exclusive of %zu bytes cut to its first %zu\n", p.sysex_size,
                max_sysex);
        sys::Message m;
        m.code = kLong;
        m.payload = std::make_unique<sys::Payload>(std::move(p.sysex));
        push(std::move(m));
        p.drop_sysex();
        continue;
      }
      trace("midi in: dropped unfinished system exclusive of %zu bytes\n", p.sysex_size);
      p.drop_sysex();
    }
    if (b == 0xF0) {
      p.begin_sysex();
      continue;
    }
    const unsigned length = short_length(b);
    if (length == 0) {
      trace("midi in: dropped status byte 0x%02X\n", b);
    } else if (length == 1) {
      push_short(&b, 1);
    } else {
      pending[0] = b;
      pending_length = length;
      pending_have = 1;
    }
  }
  drop_pending();
  if (stray != 0) trace("midi in: dropped %zu data bytes without a status byte\n", stray);
}

void InputPort::deliver_loop() {
  sys::Message m;
  while (queue_.get(m)) {
    std::lock_guard call(call_m_);
    {
      std::lock_guard lk(state_m_);
      if (!started_ || m.wparam != run_) continue;
    }
    if (m.code == kLong) {
      listener_.long_message(std::move(m.payload->bytes));
    } else {
      const auto word = static_cast<std::uint32_t>(m.lparam);
      listener_.short_message(word & 0xFFFFFF, word >> 24);
    }
  }
}

}  // namespace platform::midi
