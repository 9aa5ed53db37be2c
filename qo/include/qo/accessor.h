// The accessor mode: what every place of the language (a variable, an
// object's cell, a letter or byte of a string, a byte of a stream, a
// container's slot) answers after its own arguments. With no further
// argument the place's value; otherwise an access keyword and its arguments:
//   :access-to-bind V        stores V
//   :access-to-apply F A...  stores (F value A...)
//   :access-to-address       a pointer value to the place
// The answer is the value the place holds after a store. Every error is
// reported through the evaluator's error return and answers none.
#ifndef QO_ACCESSOR_H
#define QO_ACCESSOR_H

#include "qo/element.h"

// A place a script can read and store into. A place is checked when it is
// made; `set` checks it again, since an applied function may have changed
// the storage under it.
class qo_place_t {
 public:
  virtual qo_element_t get() const = 0;
  // Stores v; answers the value the place holds afterwards, or none after
  // reporting an error, with the place unchanged.
  virtual qo_element_t set(qo_element_t const& v, QoEvaluatorBase* ev) = 0;
  // Whether the place is still inside its owner's storage, asked after an
  // applied function ran.
  virtual bool exists() const { return true; }
  // The message with which the place refuses the access mode (an interned
  // keyword) once its arguments passed their checks: a constant place
  // refuses every mode; null when it takes it.
  virtual char const* refusal([[maybe_unused]] char const* mode) const { return nullptr; }

 protected:
  ~qo_place_t() = default;
};

// A place that is a whole value: a variable's, a cons cell's, an array slot.
class qo_cell_place_t : public qo_place_t {
 public:
  explicit qo_cell_place_t(qo_element_t& cell) : cell(cell) {}
  qo_element_t get() const override { return cell; }
  qo_element_t set(qo_element_t const& v, QoEvaluatorBase*) override {
    cell = v;
    return cell;
  }

 private:
  qo_element_t& cell;
};

// A value no mode may change or hand out: once a mode's arguments passed
// their checks, it answers the refusal.
class qo_constant_place_t final : public qo_place_t {
 public:
  qo_constant_place_t(qo_element_t const& value, char const* why) : value(value), why(why) {}
  qo_element_t get() const override { return value; }
  qo_element_t set(qo_element_t const&, QoEvaluatorBase* ev) override;
  char const* refusal(char const*) const override { return why; }

 private:
  qo_element_t value;
  char const* why;
};

// Runs the accessor mode on place with the argc arguments that follow the
// place's own. Bind and apply need `writable`. The address mode answers the
// pointer value {addr, owner} with `writable` as its flag; the owner is kept
// alive and locked while an applied function runs, and a place that is gone
// afterwards stores nothing: "%s mode: place no longer exists". With mode
// arguments, the place is read or stored only once they passed their checks,
// and then only when it has no refusal.
qo_element_t qo_accessor_mode(qo_place_t& place, bool writable, int argc, qo_element_t* argv,
                              QoEvaluatorBase* ev, qo_base_t* owner, void* addr);

// A value that may only be read: itself without arguments, else "too many
// args" whatever they are.
qo_element_t qo_accessor_read_only(qo_element_t const& value, int argc, QoEvaluatorBase* ev);

// The integer a typed place is to store; false after reporting
// "%s is not a integer".
bool qo_place_integer(qo_element_t const& v, QoEvaluatorBase* ev, long long& out);

#endif
