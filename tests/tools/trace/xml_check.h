/*
 * Walks a text once from front to back with one shared cursor and answers with the first problem
 * it meets. The main loop looks at the byte under the cursor and hands markup to a comment,
 * start-tag or end-tag step. A stack of open element names ties these together: start tags push,
 * end tags must match the top, and an empty stack means the cursor is outside the root. A step
 * that fails stores its message and returns false, and the loop then returns that message. Cursor
 * and stack are not reset, so one object serves one check.
 */
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::trace::testing {

// A small XML well-formedness check for the charts: one root element, tags
// balanced and properly nested, attribute values quoted and unique per
// element, '<' never in text or values, '&' only as a predefined or numeric
// entity, only whitespace, comments and the declaration outside the root.
// Returns an empty string when the text is well-formed, else what is wrong.
class XmlChecker {
 public:
  // Keeps only a view, so the text must outlive the checker.
  explicit XmlChecker(std::string_view text) : s_(text) {}

  std::string check() {
    // The declaration counts only at byte 0; after a leading space the same characters reach
    // start_tag() and fail as a tag without a name.
    if (s_.substr(0, 5) == "<?xml") {
      const std::size_t end = s_.find("?>");
      if (end == std::string_view::npos) return "unterminated declaration";
      i_ = end + 2;
    }
    bool root_seen = false;
    while (i_ < s_.size()) {
      if (s_[i_] == '<') {
        // Comments must be tested before start tags: start_tag() finds no name after the '!' and
        // would reject them, as it does a DOCTYPE or CDATA section.
        if (starts("<!--")) {
          if (!comment()) return error_;
          continue;
        }
        if (starts("</")) {
          if (!end_tag()) return error_;
        } else {
          // An empty stack occurs both before and after the root, so root_seen tells the two
          // apart.
          if (open_.empty() && root_seen) return fail("second root element");
          if (!start_tag()) return error_;
          root_seen = true;
        }
        continue;
      }
      if (open_.empty()) {
        if (!is_space(s_[i_])) return fail("text outside the root element");
        ++i_;
        continue;
      }
      if (s_[i_] == '&' && !entity()) return error_;
      if (s_[i_] != '&') ++i_;
    }
    if (!open_.empty()) return fail("unclosed element <" + open_.back() + ">");
    if (!root_seen) return fail("no root element");
    return {};
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  static bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
  }
  bool starts(std::string_view prefix) const { return s_.substr(i_, prefix.size()) == prefix; }
  std::string fail(std::string what) {
    error_ = what + " at byte " + std::to_string(i_);
    return error_;
  }
  bool failed(std::string what) {
    fail(std::move(what));
    return false;
  }
  void skip_space() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
  }
  std::string name() {
    const std::size_t from = i_;
    while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
    return std::string(s_.substr(from, i_ - from));
  }
  bool comment() {
    // The search starts behind the four opening bytes, so their dashes cannot double as the end of
    // the comment.
    const std::size_t end = s_.find("-->", i_ + 4);
    if (end == std::string_view::npos) return failed("unterminated comment");
    i_ = end + 3;
    return true;
  }
  bool entity() {
    const std::size_t end = s_.find(';', i_);
    if (end == std::string_view::npos) return failed("bare &");
    const std::string_view ref = s_.substr(i_ + 1, end - i_ - 1);
    static const std::set<std::string_view> kNamed{"amp", "lt", "gt", "quot", "apos"};
    bool ok = kNamed.contains(ref);
    if (!ok && ref.size() >= 2 && ref[0] == '#') {
      // Digits start at index 2 for hex and 1 for decimal, so #x41 and #65 pass. The size test
      // rejects #x without digits, which the search alone would accept.
      ok = ref.find_first_not_of(ref[1] == 'x' ? "0123456789abcdefABCDEF" : "0123456789", ref[1] == 'x' ? 2 : 1) ==
               std::string_view::npos &&
           ref.size() > (ref[1] == 'x' ? 2u : 1u);
    }
    if (!ok) return failed("unknown entity &" + std::string(ref) + ";");
    i_ = end + 1;
    return true;
  }
  bool start_tag() {
    ++i_;
    const std::string element = name();
    if (element.empty()) return failed("tag without a name");
    std::set<std::string> attributes;
    for (;;) {
      const std::size_t before = i_;
      skip_space();
      if (i_ >= s_.size()) return failed("unterminated tag <" + element + ">");
      // A self-closing element is not pushed, since no end tag will come to pop it.
      if (starts("/>")) {
        i_ += 2;
        return true;
      }
      if (s_[i_] == '>') {
        ++i_;
        open_.push_back(element);
        return true;
      }
      // Both tag endings were handled above, so an attribute must follow; an unmoved cursor means
      // no space came before it.
      if (i_ == before) return failed("attribute not separated by space in <" + element + ">");
      const std::string attribute = name();
      if (attribute.empty()) return failed("bad character in <" + element + ">");
      if (!attributes.insert(attribute).second) return failed("duplicate attribute " + attribute);
      skip_space();
      if (i_ >= s_.size() || s_[i_] != '=') return failed("attribute " + attribute + " without a value");
      ++i_;
      skip_space();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return failed("unquoted value of " + attribute);
      const char quote = s_[i_++];
      while (i_ < s_.size() && s_[i_] != quote) {
        if (s_[i_] == '<') return failed("< in the value of " + attribute);
        if (s_[i_] == '&') {
          if (!entity()) return false;
        } else {
          ++i_;
        }
      }
      if (i_ >= s_.size()) return failed("unterminated value of " + attribute);
      ++i_;
    }
  }
  bool end_tag() {
    i_ += 2;
    const std::string element = name();
    skip_space();
    if (i_ >= s_.size() || s_[i_] != '>') return failed("malformed end tag");
    ++i_;
    // The cursor is already past '>' here, so a mismatched 4-byte end tag starting at byte 3 is
    // reported at byte 7.
    if (open_.empty() || open_.back() != element) return failed("end tag </" + element + "> does not match");
    open_.pop_back();
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<std::string> open_;
  std::string error_;
};

inline std::string xml_well_formedness_error(std::string_view text) { return XmlChecker(text).check(); }

}  // namespace orvex::trace::testing
