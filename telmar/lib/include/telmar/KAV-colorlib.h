// KAV-colorlib: conversion between 8-bit RGB components and hue, saturation and intensity (the
// intensity is the largest component, as in the HSV model), and the lightening or darkening of a
// widget's colour property.
//
// Angles are radians with pi taken as 3.1415926: a 60-degree sector is 1.0471975333333334 and a
// full turn 6.2831852. Components are 0 to 255; saturation and intensity 0 to 1; hue in
// [0, 6.2831852). Everything runs on the GUI thread.
#ifndef TELMAR_KAV_COLORLIB_H
#define TELMAR_KAV_COLORLIB_H

class WSCbase;

// The largest and the smallest of three numbers.
double max(double a, double b, double c);
double min(double a, double b, double c);

class ColorLib {
 public:
  // Hue, saturation and intensity of (r, g, b). Black gives 0, 0, 0; a grey has saturation 0
  // and hue 0.
  static void convert2HSI(short r, short g, short b, double* h, double* s, double* i);
  // Components of (h, s, i), each truncated toward zero; the hue is ignored when s is 0. A hue
  // outside [0, 6.2831852) is taken modulo the full turn.
  static void convert2RGB(double h, double s, double i, short* r, short* g, short* b);
};

// Moves the intensity of the colour held in the widget's colour property by step (clamped to
// 0..1) and stores the resulting colour's number. A colour number the application's colour set
// does not know leaves the property as it is.
void change_color(WSCbase* widget, const char* property, double step);

#endif  // TELMAR_KAV_COLORLIB_H
