// Standard input for the file "-", as `qo` reads it.
#ifndef QO_INPUT_H
#define QO_INPUT_H

#include <streambuf>

// While it lives, std::cin reads standard input through it: what there is, as it comes. When the
// terminal that it reads hangs up (it was closed), the run ends there as at the SIGHUP that the
// closed terminal sends, with nothing said; what was read of the form under way is dropped, as
// the reader would take its end for a syntax error. A read that fails otherwise is left to the
// C library's stream, where the host looks for the error.
class standard_input_t : public std::streambuf {
 public:
  standard_input_t();
  ~standard_input_t() override;
  standard_input_t(standard_input_t const&) = delete;
  standard_input_t& operator=(standard_input_t const&) = delete;

 protected:
  int_type underflow() override;

 private:
  int_type filled(long n);

  std::streambuf* const stdio;
  // A terminal that hung up answers isatty no more: whether it is one is seen at the start.
  const bool terminal;
  char buffer[4096];
};

#endif
