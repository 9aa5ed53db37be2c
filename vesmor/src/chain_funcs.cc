// chain_funcs: the built-ins that define the chains of a logical device, the routes along which
// its routing passes a message on to another device's input or output, or to another channel.
// A target need not be registered; one without a record routes nothing. Defining a chain to its
// own source removes it.
#include "midi_funcs.h"
#include "qo/eval.h"
#include "qo/funcs.h"

namespace vesmor {

namespace {

qo_element_t none() { return qo_element_t().none(); }

// A target device number, whole: 0 to 63, else -1 after recording the error.
int target_device(QoEvaluatorBase* ev, long long n) {
  if (n >= 0 && n < max_devices) return static_cast<int>(n);
  ev->return_error("out of device-ID %lld", n);
  return -1;
}

}  // namespace

// (device channel target target-channel): a nil channel is all 16, a nil target channel the
// source channel.
qo_element_t InterfaceMIDI::define_chain(int index, int argc, qo_element_t* argv,
                                         QoEvaluatorBase* ev) {
  if (argc != 4) return qo_argc_error(ev, argc, 4);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  DeviceInfo* info = registered_device(ev, argv[0].integer());
  int first, last;
  if (!info || !channel_span(ev, argv, 1, first, last)) return none();
  if (!argv[2].is_integer()) return qo_arg_error(ev, argv, 2, "integer");
  const int target = target_device(ev, argv[2].integer());
  if (target < 0) return none();
  int target_channel = -1, unused;
  if (!argv[3].nullp() && !channel_span(ev, argv, 3, target_channel, unused)) return none();
  for (int c = first; c <= last; ++c) {
    const int to = target_channel < 0 ? c : target_channel;
    info->chmsg_chains[c].attr[index].set(static_cast<std::uint16_t>(target * 256 + to));
  }
  return qo_element_t();
}

// (device target)
qo_element_t InterfaceMIDI::define_sys_chain(bool for_sysex, int index, int argc,
                                             qo_element_t* argv, QoEvaluatorBase* ev) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  for (int i = 0; i < 2; ++i)
    if (!argv[i].is_integer()) return qo_arg_error(ev, argv, i, "integer");
  DeviceInfo* info = registered_device(ev, argv[0].integer());
  if (!info) return none();
  const int target = target_device(ev, argv[1].integer());
  if (target < 0) return none();
  chain_t& chain = for_sysex ? info->sysex_chain : info->sysmsg_chain;
  chain.attr[index].set(static_cast<std::uint16_t>(target * 256));
  return qo_element_t();
}

}  // namespace vesmor
