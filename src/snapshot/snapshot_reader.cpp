#include "snapshot/snapshot_reader.h"

#include <fmt/format.h>
#include <rapidjson/reader.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <variant>
#include <vector>

#include "runtime/shown_text.h"

namespace orvex::snapshot {
namespace {

constexpr size_t kBufferSize = 8192;
// Deepest nesting of objects and arrays accepted anywhere, ignored values
// included. Records nest eight levels deep; the bound keeps the reader's
// bookkeeping for a pathological input to a few megabytes.
constexpr size_t kMaxNesting = 1'000'000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Byte input for rapidjson's reader, from a file through a fixed buffer or from
// memory. Besides the stream interface it keeps the line of the read position,
// tells a real end of input from a NUL byte (the reader sees both as '\0') and
// remembers a read error of the operating system.
//
// It also keeps ignored numbers from costing anything. While the handler
// expects an ignored value (`expect_ignored_value`), a number met before any
// other token is shown to the reader in a short form of the same syntax: every
// run of digits as a single digit (a leading zero of the integer part stays a
// zero of its own, so that "01" is still rejected), signs, points and
// exponent marks as they are. The reader so checks the number's syntax, with
// the same positions, without holding or converting its digits: a number of
// any size or exponent under an unknown key is accepted and skipped.
class TrackedInput {
 public:
  using Ch = char;

  explicit TrackedInput(std::FILE* file)
      : file_(file), cur_(buffer_.data()), end_(buffer_.data()), plain_end_(buffer_.data()) {}
  explicit TrackedInput(std::string_view text)
      : cur_(text.data()), end_(text.data() + text.size()), plain_end_(end_) {}

  // Bytes before `plain_end_` pass unchanged; everything else (the end of the
  // buffer, and any byte while filtering) takes the slow path.
  [[gnu::always_inline]] Ch Peek() {
    if (cur_ < plain_end_) [[likely]] return *cur_;
    return peek_slow();
  }
  [[gnu::always_inline]] Ch Take() {
    if (cur_ < plain_end_) [[likely]] return take_byte();
    return take_slow();
  }
  size_t Tell() const { return offset_; }

  // Output half of rapidjson's stream concept; never used on input.
  Ch* PutBegin() {
    assert(false && "input stream written");
    return nullptr;
  }
  void Put(Ch) { assert(false && "input stream written"); }
  void Flush() { assert(false && "input stream written"); }
  size_t PutEnd(Ch*) {
    assert(false && "input stream written");
    return 0;
  }

  // Called after each token the handler has seen: whether the value that may
  // come next is one the handler ignores. Brackets, commas, colons and
  // whitespace keep the expectation; any other token ends it.
  void expect_ignored_value(bool ignored) {
    if (filter_ == Filter::Number) return;
    filter_ = ignored ? Filter::Armed : Filter::None;
    update_plain_end();
  }

  // True when no byte is left to read.
  bool at_end() { return cur_ == end_ && !refill(); }
  // The byte at the read position. Requires: !at_end().
  char next_byte() const { return *cur_; }
  // errno of a failed read, or 0.
  int read_error() const { return read_error_; }

  // Line and 1-based column of byte `offset`, which must lie on the current
  // line (JSON tokens never span lines); earlier offsets give column 1.
  std::pair<size_t, size_t> position(size_t offset) const {
    return {line_, offset >= line_start_ ? offset - line_start_ + 1 : 1};
  }

 private:
  enum class Filter : uint8_t {
    None,    // bytes pass unchanged
    Armed,   // an ignored value may come next
    Number,  // inside an ignored number
  };

  bool refill() {
    if (file_ == nullptr || exhausted_) return false;
    const size_t n = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (n == 0) {
      exhausted_ = true;
      if (std::ferror(file_)) read_error_ = errno != 0 ? errno : EIO;
      return false;
    }
    cur_ = buffer_.data();
    end_ = buffer_.data() + n;
    update_plain_end();
    return true;
  }

  void update_plain_end() { plain_end_ = filter_ == Filter::None ? end_ : cur_; }

  [[gnu::noinline]] char peek_slow() {
    if (cur_ == end_ && !refill()) return '\0';
    if (filter_ == Filter::None) return *cur_;
    const char c = peek_filtered();
    update_plain_end();
    return c;
  }

  [[gnu::noinline]] char take_slow() {
    if (cur_ == end_ && !refill()) return '\0';
    if (filter_ == Filter::None) return take_byte();
    const char c = take_filtered();
    update_plain_end();
    return c;
  }

  char take_byte() {
    const char c = *cur_++;
    ++offset_;
    if (c == '\n') {
      ++line_;
      line_start_ = offset_;
    }
    return c;
  }

  // Peek while filtering. Requires: a byte to read.
  char peek_filtered() {
    const char c = *cur_;
    if (filter_ == Filter::Armed) {
      switch (c) {
        case ' ': case '\t': case '\n': case '\r': case ',': case ':': case '[': case ']': case '{': case '}':
          return c;
        default:
          break;
      }
      if (c != '-' && !is_digit(c)) {
        filter_ = Filter::None;
        return c;
      }
      filter_ = Filter::Number;
      integer_ahead_ = true;
    }
    if (is_digit(c)) return integer_ahead_ && c == '0' ? '0' : '1';
    if (c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') return c;
    filter_ = Filter::None;
    return c;
  }

  // Take while filtering: a run of digits goes as one. Requires: a byte to read.
  char take_filtered() {
    const char shown = peek_filtered();
    if (filter_ != Filter::Number) return take_byte();
    if (!is_digit(shown)) {
      if (shown != '-') integer_ahead_ = false;
      return take_byte();
    }
    const bool lone_zero = integer_ahead_ && shown == '0';
    integer_ahead_ = false;
    if (lone_zero) return take_byte();
    do {
      while (cur_ != end_ && is_digit(*cur_)) {
        ++cur_;
        ++offset_;
      }
    } while (cur_ == end_ && refill());
    return shown;
  }

  std::FILE* file_ = nullptr;
  std::array<char, kBufferSize> buffer_{};
  const char* cur_;
  const char* end_;
  const char* plain_end_;  // end_ while nothing is filtered, else cur_
  bool exhausted_ = false;
  int read_error_ = 0;
  size_t offset_ = 0;      // bytes taken so far
  size_t line_ = 1;        // line of the read position
  size_t line_start_ = 0;  // offset of the first byte of that line
  Filter filter_ = Filter::None;
  bool integer_ahead_ = false;  // Filter::Number: the integer part's digits are still to come
};

// The stack allocator of rapidjson's reader: the C allocator, except that a
// failed allocation throws std::bad_alloc instead of returning null, which the
// reader would not check.
struct ThrowingAllocator {
  [[maybe_unused]] static const bool kNeedFree = true;
  void* Malloc(size_t size) {
    if (size == 0) return nullptr;
    void* p = std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  void* Realloc(void* original, size_t, size_t size) {
    if (size == 0) {
      std::free(original);
      return nullptr;
    }
    void* p = std::realloc(original, size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  static void Free(void* p) { std::free(p); }
};

// Where the next JSON value goes. `Skip` discards it (unknown keys, surplus
// array values); `Unit` accepts only null (the value of a width object).
struct Skip {};
struct Unit {};
using Slot = std::variant<Skip, Unit, uint16_t*, uint32_t*, ExchangeItemWidth*, ExchangeScheduleSnapshot*,
                          ExchangeScheduleProblem*, ExchangeScheduleTransfer*, ExchangeScheduleDestination*,
                          std::vector<ExchangeScheduleProblem>*, std::vector<ExchangeScheduleTransfer>*,
                          std::vector<uint32_t>*, std::vector<ExchangeScheduleDestination>*>;

// Name and keys (in declaration order) of each record.
struct RecordShape {
  std::string_view name;
  std::span<const std::string_view> fields;
};

constexpr std::string_view kSnapshotFields[] = {"schema_version", "tile_count", "phases"};
constexpr std::string_view kProblemFields[] = {"phase", "transfers"};
constexpr std::string_view kTransferFields[] = {"source", "source_addresses", "destinations", "words", "width"};
constexpr std::string_view kDestinationFields[] = {"tile", "address"};

RecordShape shape(const ExchangeScheduleSnapshot*) { return {"ExchangeScheduleSnapshot", kSnapshotFields}; }
RecordShape shape(const ExchangeScheduleProblem*) { return {"ExchangeScheduleProblem", kProblemFields}; }
RecordShape shape(const ExchangeScheduleTransfer*) { return {"ExchangeScheduleTransfer", kTransferFields}; }
RecordShape shape(const ExchangeScheduleDestination*) { return {"ExchangeScheduleDestination", kDestinationFields}; }

// Slot of field `i` (declaration order) of a record.
Slot field_slot(ExchangeScheduleSnapshot* r, size_t i) {
  switch (i) {
    case 0: return &r->schema_version;
    case 1: return &r->tile_count;
    default: return &r->phases;
  }
}
Slot field_slot(ExchangeScheduleProblem* r, size_t i) {
  if (i == 0) return &r->phase;
  return &r->transfers;
}
Slot field_slot(ExchangeScheduleTransfer* r, size_t i) {
  switch (i) {
    case 0: return &r->source;
    case 1: return &r->source_addresses;
    case 2: return &r->destinations;
    case 3: return &r->words;
    default: return &r->width;
  }
}
Slot field_slot(ExchangeScheduleDestination* r, size_t i) {
  if (i == 0) return &r->tile;
  return &r->address;
}

template <typename T>
constexpr bool kIsRecord =
    std::is_same_v<T, ExchangeScheduleSnapshot*> || std::is_same_v<T, ExchangeScheduleProblem*> ||
    std::is_same_v<T, ExchangeScheduleTransfer*> || std::is_same_v<T, ExchangeScheduleDestination*>;

template <typename T>
struct IsList : std::false_type {};
template <typename E>
struct IsList<std::vector<E>*> : std::true_type {};

// The slot's pointer alternatives, with Skip and Unit as a null pointer, for
// visiting by pointer type.
using Pointer = std::variant<const void*, uint16_t*, uint32_t*, ExchangeItemWidth*, ExchangeScheduleSnapshot*,
                             ExchangeScheduleProblem*, ExchangeScheduleTransfer*, ExchangeScheduleDestination*,
                             std::vector<ExchangeScheduleProblem>*, std::vector<ExchangeScheduleTransfer>*,
                             std::vector<uint32_t>*, std::vector<ExchangeScheduleDestination>*>;

Pointer as_pointer(const Slot& slot) {
  return std::visit(
      [](const auto& v) -> Pointer {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Skip> || std::is_same_v<T, Unit>) {
          return static_cast<const void*>(nullptr);
        } else {
          return v;
        }
      },
      slot);
}

// What a slot expects, as error messages name it.
std::string expected_text(const Slot& slot) {
  return std::visit(
      [](auto* p) -> std::string {
        using T = decltype(p);
        if constexpr (std::is_same_v<T, uint16_t*>) return "u16";
        if constexpr (std::is_same_v<T, uint32_t*>) return "u32";
        if constexpr (std::is_same_v<T, ExchangeItemWidth*>) return "variant identifier";
        if constexpr (kIsRecord<T>) return fmt::format("struct {}", shape(p).name);
        if constexpr (IsList<T>::value) return "a sequence";
        return "unit";
      },
      as_pointer(slot));
}

// One open object or array whose value is being built.
struct Frame {
  bool is_object = false;
  Slot target;             // what the container fills: a record, a list or a width
  Slot member;             // objects: where the value after the last key goes
  uint32_t keys_seen = 0;  // record objects: one bit per field met so far
  size_t values = 0;       // arrays: values met so far
  // Arrays: values taken before the rest is ignored (a record's field count).
  size_t value_limit = std::numeric_limits<size_t>::max();
};

// SAX handler that builds the snapshot while rapidjson reads. Each callback
// returns false with `error` set to stop the reader on a shape error.
class SnapshotHandler {
 public:
  using Ch = char;

  explicit SnapshotHandler(const TrackedInput& input) : input_(input) {}

  ExchangeScheduleSnapshot snapshot;
  std::string error;
  size_t error_offset = 0;  // the last byte of the offending token

  // True when the value that may come next is ignored: anything inside an
  // ignored value, the value of an unknown key, and values beyond the fields
  // of a record written as an array.
  bool next_value_ignored() const {
    if (ignored_depth_ > 0) return true;
    if (frames_.empty()) return false;
    const Frame& frame = frames_.back();
    return frame.is_object ? std::holds_alternative<Skip>(frame.member) : frame.values >= frame.value_limit;
  }

  bool Null() {
    at_bracket_ = false;
    if (ignored_depth_ > 0) return true;
    const Slot slot = next_slot();
    if (std::holds_alternative<Skip>(slot) || std::holds_alternative<Unit>(slot)) return true;
    return type_error("null", slot);
  }

  bool Bool(bool b) {
    at_bracket_ = false;
    if (ignored_depth_ > 0) return true;
    const Slot slot = next_slot();
    if (std::holds_alternative<Skip>(slot)) return true;
    return type_error(fmt::format("boolean `{}`", b), slot);
  }

  // Numbers arrive as their source text (the reader has checked the syntax).
  bool RawNumber(const Ch* str, rapidjson::SizeType length, bool) {
    at_bracket_ = false;
    if (ignored_depth_ > 0) return true;
    const Slot slot = next_slot();
    if (std::holds_alternative<Skip>(slot)) return true;
    const std::string_view text(str, length);
    if (text.find_first_of(".eE") != std::string_view::npos) {
      return type_error(fmt::format("floating point {}", runtime::shown_text(text, runtime::Quotes::Backticks)), slot);
    }
    if (auto* field = std::get_if<uint16_t*>(&slot)) return store_integer(text, **field, "u16");
    if (auto* field = std::get_if<uint32_t*>(&slot)) return store_integer(text, **field, "u32");
    return type_error(fmt::format("integer {}", runtime::shown_text(text, runtime::Quotes::Backticks)), slot);
  }

  bool String(const Ch* str, rapidjson::SizeType length, bool) {
    at_bracket_ = false;
    if (ignored_depth_ > 0) return true;
    const Slot slot = next_slot();
    if (std::holds_alternative<Skip>(slot)) return true;
    const std::string_view text(str, length);
    if (auto* width = std::get_if<ExchangeItemWidth*>(&slot)) return store_width(text, **width);
    return type_error(fmt::format("string {}", runtime::shown_text(text, runtime::Quotes::Double)), slot);
  }

  bool StartObject() {
    at_bracket_ = true;
    if (!enter()) return false;
    if (ignored_depth_ > 0) {
      ++ignored_depth_;
      return true;
    }
    const Slot slot = next_slot();
    if (std::holds_alternative<Skip>(slot)) {
      ignored_depth_ = 1;
      return true;
    }
    const bool opens = std::visit(
        [](auto* p) {
          using T = decltype(p);
          return kIsRecord<T> || std::is_same_v<T, ExchangeItemWidth*>;
        },
        as_pointer(slot));
    if (!opens) return type_error("map", slot);
    frames_.push_back(Frame{.is_object = true, .target = slot, .member = Skip{}});
    return true;
  }

  bool Key(const Ch* str, rapidjson::SizeType length, bool) {
    at_bracket_ = false;
    if (ignored_depth_ > 0) return true;
    assert(!frames_.empty() && frames_.back().is_object);
    Frame& frame = frames_.back();
    const std::string_view key(str, length);
    if (auto* width = std::get_if<ExchangeItemWidth*>(&frame.target)) {
      // A width object names its value by its single key; surplus keys are
      // counted by the reader and rejected at the closing brace.
      if (++frame.keys_seen > 1) {
        frame.member = Skip{};
        return true;
      }
      frame.member = Unit{};
      return store_width(key, **width);
    }
    return std::visit(
        [&](auto* record) {
          using T = decltype(record);
          if constexpr (kIsRecord<T>) {
            const RecordShape s = shape(record);
            for (size_t i = 0; i < s.fields.size(); ++i) {
              if (s.fields[i] != key) continue;
              if (frame.keys_seen & (1u << i)) return fail(fmt::format("duplicate field `{}`", key));
              frame.keys_seen |= 1u << i;
              frame.member = field_slot(record, i);
              return true;
            }
            frame.member = Skip{};
            return true;
          } else {
            assert(false && "key outside a record or width object");
            return false;
          }
        },
        as_pointer(frame.target));
  }

  bool EndObject(rapidjson::SizeType members) {
    at_bracket_ = true;
    --depth_;
    if (ignored_depth_ > 0) return end_ignored();
    assert(!frames_.empty() && frames_.back().is_object);
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (std::holds_alternative<ExchangeItemWidth*>(frame.target)) {
      if (members != 1) return fail(fmt::format("invalid length {}, expected map with a single key", members));
      return true;
    }
    return std::visit(
        [&](auto* record) {
          using T = decltype(record);
          if constexpr (kIsRecord<T>) {
            const RecordShape s = shape(record);
            for (size_t i = 0; i < s.fields.size(); ++i) {
              if (!(frame.keys_seen & (1u << i))) return fail(fmt::format("missing field `{}`", s.fields[i]));
            }
            return true;
          } else {
            assert(false && "object frame without a record");
            return false;
          }
        },
        as_pointer(frame.target));
  }

  bool StartArray() {
    at_bracket_ = true;
    if (!enter()) return false;
    if (ignored_depth_ > 0) {
      ++ignored_depth_;
      return true;
    }
    const Slot slot = next_slot();
    if (std::holds_alternative<Skip>(slot)) {
      ignored_depth_ = 1;
      return true;
    }
    const bool opens = std::visit(
        [](auto* p) {
          using T = decltype(p);
          return kIsRecord<T> || IsList<T>::value;
        },
        as_pointer(slot));
    if (!opens) return type_error("sequence", slot);
    const size_t limit = std::visit(
        [](auto* p) {
          using T = decltype(p);
          if constexpr (kIsRecord<T>) return shape(p).fields.size();
          return std::numeric_limits<size_t>::max();
        },
        as_pointer(slot));
    frames_.push_back(Frame{.is_object = false, .target = slot, .member = Skip{}, .value_limit = limit});
    return true;
  }

  bool EndArray(rapidjson::SizeType elements) {
    at_bracket_ = true;
    --depth_;
    if (ignored_depth_ > 0) return end_ignored();
    assert(!frames_.empty() && !frames_.back().is_object);
    const Frame frame = frames_.back();
    frames_.pop_back();
    return std::visit(
        [&](auto* p) {
          using T = decltype(p);
          if constexpr (kIsRecord<T>) {
            const RecordShape s = shape(p);
            if (elements != s.fields.size()) {
              return fail(fmt::format("invalid length {}, expected struct {} with {} elements", elements, s.name,
                                      s.fields.size()));
            }
          }
          return true;
        },
        as_pointer(frame.target));
  }

  // Numbers are delivered as text (RawNumber) under the flags in use.
  bool Int(int) { return unexpected_callback(); }
  bool Uint(unsigned) { return unexpected_callback(); }
  bool Int64(int64_t) { return unexpected_callback(); }
  bool Uint64(uint64_t) { return unexpected_callback(); }
  bool Double(double) { return unexpected_callback(); }

 private:
  // Claims the slot of the value that starts now: the root, the value after
  // the last key, the next field of a record written as an array, or a new
  // element appended to a list. Appending never moves a record that an open
  // frame points to: frames only point into lists that are not growing.
  Slot next_slot() {
    if (frames_.empty()) return &snapshot;
    Frame& frame = frames_.back();
    if (frame.is_object) return frame.member;
    const size_t index = frame.values++;
    return std::visit(
        [&](auto* p) -> Slot {
          using T = decltype(p);
          if constexpr (kIsRecord<T>) {
            if (index >= frame.value_limit) return Skip{};  // rejected at the closing bracket
            return field_slot(p, index);
          } else if constexpr (IsList<T>::value) {
            return &p->emplace_back();
          } else {
            assert(false && "array frame without a record or list");
            return Skip{};
          }
        },
        as_pointer(frame.target));
  }

  // Counts an opening bracket; fails past kMaxNesting levels.
  bool enter() {
    if (++depth_ <= kMaxNesting) return true;
    return fail(fmt::format("nesting deeper than {} levels", kMaxNesting));
  }

  bool end_ignored() {
    --ignored_depth_;
    return true;
  }

  template <typename U>
  bool store_integer(std::string_view text, U& field, std::string_view type) {
    uint64_t value = 0;
    bool fits = !text.empty() && text.front() != '-';
    for (const char c : text) {
      if (!fits) break;
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      fits = value <= (std::numeric_limits<U>::max() - digit) / 10;
      value = value * 10 + digit;
    }
    if (!fits) return fail(fmt::format("invalid value: integer {}, expected {}", runtime::shown_text(text, runtime::Quotes::Backticks), type));
    field = static_cast<U>(value);
    return true;
  }

  bool store_width(std::string_view name, ExchangeItemWidth& width) {
    if (name == "Word32") {
      width = ExchangeItemWidth::Word32;
    } else if (name == "Paired64") {
      width = ExchangeItemWidth::Paired64;
    } else {
      return fail(fmt::format("unknown variant {}, expected `Word32` or `Paired64`", runtime::shown_text(name, runtime::Quotes::Backticks)));
    }
    return true;
  }

  bool type_error(std::string_view found, const Slot& slot) {
    return fail(fmt::format("invalid type: {}, expected {}", found, expected_text(slot)));
  }

  bool unexpected_callback() {
    assert(false && "numbers are read as text");
    return fail("unexpected number callback");
  }

  // Records a shape error. The reader calls back after consuming a scalar or
  // a key, but before consuming an opening or closing bracket, so the
  // offending byte is the one before or at the read position.
  bool fail(std::string message) {
    error = std::move(message);
    error_offset = at_bracket_ ? input_.Tell() : input_.Tell() - 1;
    return false;
  }

  const TrackedInput& input_;
  bool at_bracket_ = false;  // the current callback is for a bracket
  std::vector<Frame> frames_;
  size_t ignored_depth_ = 0;  // nesting depth inside a value that is skipped
  size_t depth_ = 0;          // open objects and arrays
};

// Passes the reader's callbacks on to the snapshot handler and tells the
// input after each whether the value that may come next is ignored, so that
// an ignored number is skipped without being held (TrackedInput).
class FilteringHandler {
 public:
  using Ch = char;

  FilteringHandler(SnapshotHandler& handler, TrackedInput& input) : handler_(handler), input_(input) {}

  // True once the reader has reported a token.
  bool started() const { return started_; }

  bool Null() { return after(handler_.Null()); }
  bool Bool(bool b) { return after(handler_.Bool(b)); }
  bool RawNumber(const Ch* str, rapidjson::SizeType length, bool copy) {
    return after(handler_.RawNumber(str, length, copy));
  }
  bool String(const Ch* str, rapidjson::SizeType length, bool copy) {
    return after(handler_.String(str, length, copy));
  }
  bool StartObject() { return after(handler_.StartObject()); }
  bool Key(const Ch* str, rapidjson::SizeType length, bool copy) { return after(handler_.Key(str, length, copy)); }
  bool EndObject(rapidjson::SizeType members) { return after(handler_.EndObject(members)); }
  bool StartArray() { return after(handler_.StartArray()); }
  bool EndArray(rapidjson::SizeType elements) { return after(handler_.EndArray(elements)); }
  bool Int(int i) { return handler_.Int(i); }
  bool Uint(unsigned u) { return handler_.Uint(u); }
  bool Int64(int64_t i) { return handler_.Int64(i); }
  bool Uint64(uint64_t u) { return handler_.Uint64(u); }
  bool Double(double d) { return handler_.Double(d); }

 private:
  bool after(bool accepted) {
    started_ = true;
    input_.expect_ignored_value(accepted && handler_.next_value_ignored());
    return accepted;
  }

  SnapshotHandler& handler_;
  TrackedInput& input_;
  bool started_ = false;
};

// Text of a syntax error of the reader.
std::string_view syntax_message(rapidjson::ParseErrorCode code) {
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty: return "the document is empty";
    case rapidjson::kParseErrorDocumentRootNotSingular: return "trailing characters";
    case rapidjson::kParseErrorValueInvalid: return "expected value";
    case rapidjson::kParseErrorObjectMissName: return "expected a string key";
    case rapidjson::kParseErrorObjectMissColon: return "expected `:`";
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket: return "expected `,` or `}`";
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket: return "expected `,` or `]`";
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex: return "invalid \\u escape";
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid: return "invalid surrogate pair in \\u escape";
    case rapidjson::kParseErrorStringEscapeInvalid: return "invalid escape or control character in string";
    case rapidjson::kParseErrorStringMissQuotationMark: return "unterminated string";
    case rapidjson::kParseErrorStringInvalidEncoding: return "invalid UTF-8";
    case rapidjson::kParseErrorNumberTooBig: return "number out of range";
    case rapidjson::kParseErrorNumberMissFraction: return "expected digits after the decimal point";
    case rapidjson::kParseErrorNumberMissExponent: return "expected digits in the exponent";
    default: return "syntax error";
  }
}

constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;

// How a message names the byte `c` found where a value should start.
std::string byte_text(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte == 0) return "a NUL byte";
  if (byte > 0x20 && byte < 0x7F) return fmt::format("`{}`", c);
  return fmt::format("byte 0x{:02x}", byte);
}

tl::expected<ExchangeScheduleSnapshot, std::string> read(TrackedInput& input) {
  SnapshotHandler handler(input);
  FilteringHandler filtering(handler, input);
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator> reader;
  const rapidjson::ParseResult result = reader.Parse<kParseFlags>(input, filtering);
  if (input.read_error() != 0) return tl::unexpected(std::string(std::strerror(input.read_error())));

  std::string message;
  size_t column_offset = 0;
  if (result.IsError()) {
    if (result.Code() == rapidjson::kParseErrorTermination) {
      message = std::move(handler.error);
      column_offset = handler.error_offset;
    } else {
      message = syntax_message(result.Code());
      column_offset = result.Offset();
      if (column_offset == input.Tell()) {
        if (result.Code() == rapidjson::kParseErrorDocumentEmpty) {
          // The reader takes a NUL byte for the end of the input.
          if (!input.at_end()) message = "expected value, found " + byte_text(input.next_byte());
        } else if (input.at_end()) {
          message += ", found end of input";
        } else if (input.next_byte() == '\0') {
          message += ", found a NUL byte";
        } else if (result.Code() == rapidjson::kParseErrorValueInvalid && !filtering.started()) {
          // Not JSON from the first byte on: say what was found instead.
          message += ", found " + byte_text(input.next_byte());
        }
      }
    }
  } else if (!input.at_end()) {
    // The reader stops at a NUL byte as if the input ended there.
    message = "trailing characters";
    column_offset = input.Tell();
  } else {
    return std::move(handler.snapshot);
  }
  const auto [line, column] = input.position(column_offset);
  return tl::unexpected(fmt::format("{} at line {} column {}", message, line, column));
}

}  // namespace

tl::expected<ExchangeScheduleSnapshot, std::string> read_snapshot(std::FILE* file) {
  TrackedInput input(file);
  return read(input);
}

tl::expected<ExchangeScheduleSnapshot, std::string> read_snapshot_from_string(std::string_view json) {
  TrackedInput input(json);
  return read(input);
}

}  // namespace orvex::snapshot
