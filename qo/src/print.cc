// The printed forms of heap objects: the default, lists, variables and
// closures, and the rendering of any object into text.
#include <cstdint>
#include <string>

#include "qo/data.h"
#include "qo/depth.h"
#include "qo/printer.h"
#include "qo/stream.h"
#include "qo/symbol.h"

namespace {

// Collects the bytes of one rendering.
class text_sink : public qo_stream_base_t {
 public:
  std::string text;

  int get_object_size() const override { return sizeof(text_sink); }
  bool close() override { return false; }
  bool put_ch(char c, bool& done) override {
    text += c;
    done = true;
    return true;
  }
  bool put_str(char const* s, bool& done) override {
    text += s;
    done = true;
    return true;
  }
};

// Writes a value held inside a list or a variable. A heap object may lead to
// further nesting, so it is written only while the native stack has room;
// past the guard "..." stands for it.
void write_inner(QoOutput& out, qo_element_t const& v, bool exact) {
  if (v.is_dynamic() && qo_stack_exhausted())
    out << "...";
  else
    v.write(out, exact);
}

// Writes an element of a list; one that the fixing pass replaced by a table
// entry is written as the name it stands for.
void write_element(QoOutput& out, qo_cons_t const* list, qo_element_t const& v, bool exact) {
  char const* name = v.is_voidptr() ? qo_written_name(list, v) : nullptr;
  if (name)
    out << name;
  else
    write_inner(out, v, exact);
}

// The reader's nesting-level markers, levels -9 to 9.
char const* const level_marks[19] = {
    "\\-9", "\\-8", "\\-7", "\\-6", "\\-5", "\\-4", "\\-3", "\\-2", "\\-", "\\",
    "\\+",  "\\+2", "\\+3", "\\+4", "\\+5", "\\+6", "\\+7", "\\+8", "\\+9",
};

// The prefix that a list headed by `head` prints as, or null for a plain list.
char const* prefix_of(char const* head) {
  if (head == SYM_QUOTE) return "'";
  if (head == SYM_SYS_BACK_QUOTE) return "`";
  if (head == SYM_SYS_UNQUOTE) return ",";
  if (head == SYM_SYS_SPLICE) return ",@";
  if (head == SYM_UNIQUE) return "#:";
  if (head == SYM_FUNCTION) return "#'";
  // Markers are addresses inside one interned text, told apart by offset.
  uintptr_t offset =
      reinterpret_cast<uintptr_t>(head) - reinterpret_cast<uintptr_t>(SYM_SYS_BACKSLASH_BEGIN);
  return offset < 19 ? level_marks[offset] : nullptr;
}

}  // namespace

std::string qo_base_t::show(bool exact) {
  text_sink* sink = new text_sink;
  QoOutput out(sink);  // frees the sink when it goes
  write(out, exact);
  return std::move(sink->text);
}

std::string qo_show_code(qo_element_t const& form) {
  text_sink* sink = new text_sink;
  QoOutput out(sink);
  out.code(true);
  form.write(out, false);
  return std::move(sink->text);
}

void qo_base_t::write(QoOutput& out, bool) {
  out << "##(DynamicObject)";
}

void qo_cons_t::write(QoOutput& out, bool exact) {
  // A quote form that the fixing pass reduced to its datum.
  if (attr.__cons_return_car) {
    out << '\'';
    write_inner(out, part_car, exact);
    return;
  }
  char const* head = part_car.is_symbol() ? part_car.symbol() : qo_written_name(this, part_car);
  if (head && !terminated()) {
    if (char const* prefix = prefix_of(head)) {
      out << prefix;
      write_element(out, this, next_cons()->part_car, exact);
      return;
    }
  }
  out << '(';
  qo_cons_t* cell = this;
  for (int left = shape().cells;; --left) {
    write_element(out, this, cell->part_car, exact);
    qo_cons_t* next = cell->next_cons();
    if (!next) {
      if (!cell->part_cdr.nullp()) {
        out << " . ";
        write_inner(out, cell->part_cdr, exact);
      }
      break;
    }
    // The last distinct cell leads back to an earlier one.
    if (left == 1) {
      out << " ...";
      break;
    }
    out << ' ';
    cell = next;
  }
  out << ')';
}

void qo_var_t::write(QoOutput& out, bool) {
  if (out.code() && name) {
    out << name;
    return;
  }
  out << "##(Variable " << this << " binding ";
  write_inner(out, value, false);
  out << ')';
}

void qo_closure_t::write(QoOutput& out, bool) {
  out << "##(FUNCTION CLOSURE " << (name ? name : "NONAME");
  if (not_compiled) {
    out << " NOT-COMPILED";
  } else {
    out << ' ' << std::to_string(local_count) << " Variables";
    if (lexical) out << " LEXICAL";
  }
  out << ')';
}
