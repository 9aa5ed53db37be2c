// vesmor_bench: figures of the MIDI runtime, run by hand, never as a test.
//
//   build/bin/vesmor_bench [NAME]...     (no name: every figure)
//
// Prints the core count, then one line per figure: name, samples, median, p99, max, unit.
// Each layer of the runtime adds its figures to the table below; the figures are measured by
// area in platform.cc, runtime.cc, routes.cc and jack.cc.
#include <cstdio>
#include <vector>

#include "platform/midi.h"
#include "report.h"
#include "vesmor_bench.h"

namespace {

using namespace vesmor_bench;

const std::vector<FigureEntry>& figures() {
  static const std::vector<FigureEntry> table = {
      {"lock.uncontended", lock_uncontended}, {"lock.handoff", lock_handoff},
      {"timedwait.late", timedwait_late},     {"queue.latency", queue_latency},
      {"queue.rate", queue_rate},             {"port.latency", port_latency},
      {"port.rate", port_rate},               {"port.sysex", port_sysex},
      {"rtt.jack.baseline", rtt_jack_baseline}, {"rtt.jack.port", rtt_jack_port},
      {"link.rtt", link_rtt},                 {"link.sysex", link_sysex},
      {"link.enumerate.1", link_enumerate<1>}, {"link.enumerate.10", link_enumerate<10>},
      {"boot", boot},                         {"interpret", interpret},
      {"funcall", funcall},                   {"print.rate.host", print_rate_host},
      {"print.rate.run", print_rate_run},     {"host.start", host_start},
      {"interp.compute.2", interp_compute<2, false>},
      {"interp.compute.1k", interp_compute<1000, false>},
      {"interp.loop.2", interp_compute<2, true>},
      {"interp.loop.1k", interp_compute<1000, true>},
      {"interp.register", interp_register},
      {"device.register", device_register},   {"flag.set", flag_set},
      {"vdev.list.1", vdev_list<1>},          {"vdev.list.10", vdev_list<10>},
      {"vdev.list.201", vdev_list<201>},
      {"callbacks.set", callbacks_set},       {"callbacks.clear", callbacks_clear},
      {"timer.jitter", timer_jitter},         {"timer.idle", timer_idle},
      {"timer.many", timer_many},
      {"timer.listing.host", timer_listing<false>},
      {"timer.listing.timer", timer_listing<true>},
      {"dispatch.chmsg", dispatch_chmsg},     {"dispatch.levels", dispatch_levels},
      {"dispatch.sysex", dispatch_sysex},
      {"rtt.loopback.callback", rtt_loopback_callback},
      {"rtt.loopback.thru", rtt_loopback_thru},
      {"timer.note", timer_note},
      {"throughput.loopback.callback", throughput_loopback_callback},
      {"rtt.jack.callback", rtt_jack_callback},
      {"throughput.jack", throughput_jack},
      {"jack.latency.thru", jack_latency_thru},
      {"jack.latency.callback", jack_latency_callback},
      {"jack.latency.timer", jack_latency_timer},
      {"jack.latency.chain", jack_latency_chain},
      {"jack.idle", jack_idle},
      {"device.open", device_open},
      {"vdev.open", vdev_open},
      {"rtt.vdev.callback", rtt_vdev_callback},
      {"chain.hop.1", chain_hop<1>},
      {"chain.hop.8", chain_hop<8>},
      {"chain.hop.63", chain_hop<63>},
      {"chain.loop", chain_loop},
      {"send.loopback", send_loopback},
      {"send.none", send_none},
  };
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  const auto chosen = choose_figures("vesmor_bench", argc, argv, figures());
  if (!chosen) return 2;
  report_figures(*chosen);
  // Events that came faster than an input took them (JACK: a full ring) are lost; a figure
  // measured with losses says less than it seems.
  std::printf("# input events dropped: %llu\n",
              static_cast<unsigned long long>(platform::midi::input_drops()));
  return 0;
}
