#include "control.h"

#include "form.h"

namespace {

bool ready = false;

constexpr int kRows = 8;
constexpr int kFirstData = 2, kLastData = 16;

}  // namespace

bool control_ready() { return ready; }

void reset_control() { ready = false; }

void ctl_reset() {
  WSCvslider* const sliders[3] = {exp_slider_1, exp_slider_2, exp_slider_3};
  WSCoption* const sweeps[3] = {exp_auto_opt_1, exp_auto_opt_2, exp_auto_opt_3};
  WSCoption* const channels[3] = {exp_channel_1, exp_channel_2, exp_channel_3};
  for (int p = 0; p < 3; ++p) {
    exp_grid->setItem(3, p + 1, WSCvariant());
    exp_grid->setItem(4, p + 1, "0");
    exp_grid->setItem(5, p + 1, "127");
    exp_grid->update();
    sliders[p]->setValue(0);
    sweeps[p]->setPropertyV("value", 0);
    channels[p]->setPropertyV("value", 0);
  }
  for (int r = 1; r <= kRows; ++r)
    for (int c = kFirstData; c <= kLastData; ++c) {
      ctl_grid->setItem(c, r, "X");
      ctl_grid->setCellForeColor(c, r, "#cccccc");
      ctl_grid->setCellBackColor(c, r, "#cccccc");
    }
  ctl_grid->update();
  ready = true;
}
