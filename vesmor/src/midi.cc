// midi: the logical device table and the closed device object.
#include "midi.h"

#include "midi_device.h"

namespace vesmor {

namespace {

// Read by routing threads while script code changes them: each entry is loaded and stored whole.
// Never destroyed: a process may end without shutdown while those threads run.
std::atomic<bool> ids[max_devices];
std::atomic<std::shared_ptr<DeviceInfo>>* const device_infos =
    new std::atomic<std::shared_ptr<DeviceInfo>>[max_devices];

}  // namespace

InterfaceMIDI::InterfaceMIDI(DeviceInfo& info)
    : _device_id(info.get_device_number()), device_info(&info) {}

void InterfaceMIDI::logical_write(unsigned int, unsigned char*, bool, int) {}
void InterfaceMIDI::physical_write(unsigned char*, unsigned int) {}
bool InterfaceMIDI::do_chain(unsigned int, unsigned char*, chain_t const&, int, char const*, int&) {
  return true;
}
void InterfaceMIDI::raise_message(std::vector<unsigned char>* message, int, int) { delete message; }
std::size_t InterfaceMIDI::longest_out() const { return platform::midi::max_sysex; }

void InterfaceMIDI::send(unsigned int len, std::vector<unsigned char>& bytes, bool raise, int hops) {
  send(len, bytes.data(), raise, hops);
}
void InterfaceMIDI::send(unsigned int len, unsigned char* bytes, bool raise, int hops) {
  logical_write(len, bytes, raise, hops);
}
void InterfaceMIDI::send(unsigned char channel, unsigned char command, unsigned char value,
                         bool raise) {
  unsigned char bytes[2] = {static_cast<unsigned char>(command << 4 | (channel & 0x0F)),
                            static_cast<unsigned char>(value & 0x7F)};
  send(2, bytes, raise, platform::sys::full_hop_budget);
}
void InterfaceMIDI::send(unsigned char channel, unsigned char command, unsigned char value1,
                         unsigned char value2, bool raise) {
  unsigned char bytes[3] = {static_cast<unsigned char>(command << 4 | (channel & 0x0F)),
                            static_cast<unsigned char>(value1 & 0x7F),
                            static_cast<unsigned char>(value2 & 0x7F)};
  send(3, bytes, raise, platform::sys::full_hop_budget);
}

DeviceInfo::DeviceInfo(int number)
    : device_callbacks_t(number), midi(std::make_shared<InterfaceMIDI>(*this)) {
  const std::uint16_t own = static_cast<std::uint16_t>(number * 256);
  for (int c = 0; c < midi_channels; ++c) {
    chmsg_status[c].set(io_status_on_creation);
    chmsg_chains[c].reset(own + c);
  }
  sysex_chain.reset(own);
  sysmsg_chain.reset(own);
}

// A record left by __close_all_devices is stored but not registered: it is not found, and the
// next registration of its number replaces it.
DeviceInfo* get_device_info(long long dev_id) { return device_record(dev_id).get(); }

std::shared_ptr<DeviceInfo> device_record(long long dev_id) {
  if (dev_id < 0 || dev_id >= max_devices || !ids[dev_id]) return nullptr;
  return device_infos[dev_id].load();
}

int free_device_number() {
  for (int n = 0; n < max_devices; ++n)
    if (!ids[n]) return n;
  return -1;
}

DeviceInfo& register_device(int n, std::optional<std::uint32_t> input,
                            std::optional<std::uint32_t> output) {
  if (!ids[n]) device_infos[n].store(std::make_shared<DeviceInfo>(n));
  DeviceInfo& info = *device_infos[n].load();
  info.input_device_specified = input.has_value();
  info.output_device_specified = output.has_value();
  if (input) info.physical_input_device_id = *input;
  if (output) info.physical_output_device_id = *output;
  ids[n] = true;
  return info;
}

int open_device_count() {
  int open = 0;
  for (int n = 0; n < max_devices; ++n)
    if (DeviceInfo* info = get_device_info(n); info && info->device()->ready()) ++open;
  return open;
}

// A routing thread may still hold the record: it keeps it, emptied, until it lets go.
void unregister_device(int n) {
  join_finished_workers();
  device_infos[n].load()->clear_callbacks();
  ids[n] = false;
  device_infos[n].store(nullptr);
}

void __close_all_devices() {
  for (int n = 0; n < max_devices; ++n) {
    if (!ids[n]) continue;
    ids[n] = false;
    close_device(*device_infos[n].load());
  }
  join_finished_workers();
}

}  // namespace vesmor
