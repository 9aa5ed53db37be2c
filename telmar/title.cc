/*
 * Keeps the title as one string that is rebuilt whole: a change of either name field rereads both
 * and then tells the link, while `reset_title` sets the starting value without telling it.
 */
#include "title.h"

#include <cstdio>

#include "form.h"
#include "link.h"

namespace {

constexpr const char* kPrefix = "VESMORVIRTUALMIDIDEVICE:";
constexpr std::size_t kNameBytes = 32;

std::string title;

// The name's byte length in two digits, then the name, cut to its first 32 bytes.
std::string field(std::string name) {
  if (name.size() > kNameBytes) name.resize(kNameBytes);
  // Room for two digits and the terminator; a 40-byte name was cut above and gives "32".
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02zu", name.size());
  return digits + name;
}

std::string text_of(const WSCvifield* name_field) {
  return name_field ? name_field->getPropertyV("labelString").getString() : std::string();
}

}  // namespace

const std::string& device_title() { return title; }

void reset_title() { title = std::string(kPrefix) + field("telmar") + field("telmar"); }

void _devnames_changed() {
  title = std::string(kPrefix) + field(text_of(input_devname)) + field(text_of(output_devname));
  link_title_changed();
}

void input_devname_changed(WSCbase*) { _devnames_changed(); }

void output_devname_changed(WSCbase*) { _devnames_changed(); }
