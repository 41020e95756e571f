#pragma once

// The bounds a document is held to before the XML parser reads it: one start tag with all its
// attributes, the number of attributes of one element, one attribute value, one text, and one comment,
// CDATA section or processing instruction. libxml2 has bounds of its own on most of these, but checks
// some only in part of a document (what it holds at once differs between a streamed input and one held
// whole, and near the end of either), and pays for every attribute of an element with all the others.
// Checked here as the bytes go by, the same tag or text is loaded or refused wherever it stands, and a
// tag of many attributes is refused before the parser has read more than a few of them.

#include "engine/xml.h"
#include "platform/core/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace morvex::detail {

class MarkupBounds {
 public:
  // Far above what any element of an FCPXML document carries (a few dozen).
  static constexpr int kMaximumAttributes = 1000;
  // The bounds libxml2 sets on what it holds at once and on one text, held everywhere.
  static constexpr std::int64_t kMaximumStartTag = XmlDocument::kMaximumLookahead;
  static constexpr std::int64_t kMaximumValue = XmlDocument::kMaximumTextLength;
  static constexpr std::int64_t kMaximumText = XmlDocument::kMaximumTextLength;

  // Takes the next bytes of the document. Once a bound is passed, what follows is read only to find
  // the end of what passed it, so that the refusal names its whole size.
  void feed(const char* data, std::size_t size);
  // The input has ended.
  void finish();
  // Whether a bound was passed.
  bool passed() const { return passed_.has_value(); }
  // Whether the size of what passed the bound is known: its end was read, or the input ended.
  bool measured() const { return passed_ && measured_; }
  // Whether the input read so far ends outside markup: not inside a tag, a comment or a declaration.
  bool endsOutsideMarkup() const { return state_ == State::Text; }
  // The refusal of what passed a bound, with where it starts (a value: where its tag starts), its size
  // and the bound.
  PlatformError refusal() const;

 private:
  enum class State {
    Text,         // character data between markup
    Open,         // after '<', before its kind is known
    StartTag,     // in a start tag, outside its values
    Value,        // in a quoted attribute value
    EndTag,       // in an end tag
    Comment,      // in <!-- ... -->
    CData,        // in <![CDATA[ ... ]]>
    Instruction,  // in <? ... ?>
    Declaration,  // in <!DOCTYPE ...> or another declaration
  };
  enum class Kind { StartTag, Attributes, Value, Text, Other };
  struct Passed {
    Kind kind;
    std::int64_t line;
    std::int64_t column;
    std::int64_t size;
  };

  // Reads on from `p` in the current state, up to where the state changes or the piece ends.
  void step(const char*& p, const char* end);
  void readText(const char*& p, const char* end);
  void readOpening(const char*& p, const char* end);
  void readStartTag(const char*& p, const char* end);
  void readValue(const char*& p, const char* end);
  void readEndTag(const char*& p, const char* end);
  // A comment, CDATA section or instruction: up to its closing mark.
  void readEnclosed(const char*& p, const char* end);
  void readDeclaration(const char*& p, const char* end);
  void openConstruct(char c);
  void pass(Kind kind, std::int64_t size, std::int64_t line, std::int64_t column);
  void advanceLines(const char* from, const char* to);
  // Counts the lines up to `p`, from where they were counted last: only where a construct starts, so
  // that the bytes inside a tag are not searched for line breaks as well.
  void syncLines(const char* p);
  std::int64_t columnAt(const char* p) const;

  State state_ = State::Text;
  // The bytes after '<' that tell the kind of markup ("!--", "![CDATA[", "!DOCTYPE").
  char opening_[9] = {};
  int openingLength_ = 0;
  // Sizes of what is open: the text run, the start tag, the value, the comment, CDATA section or
  // instruction, and the number of attributes of the start tag.
  std::int64_t text_ = 0;
  std::int64_t tag_ = 0;
  std::int64_t value_ = 0;
  std::int64_t other_ = 0;
  int attributes_ = 0;
  char quote_ = 0;
  // The last bytes seen in a comment, CDATA section, instruction or declaration, to find its end
  // across pieces.
  char last_[2] = {};
  // In a declaration: the depth of its brackets, its own quote, and a comment or instruction in it.
  int brackets_ = 0;
  char declarationQuote_ = 0;
  State declarationInner_ = State::Declaration;
  // How much of "<!--" or "<?" has been read in a declaration: 1 after '<', 2 after "<!", 3 after "<!-".
  int declarationOpen_ = 0;
  // Where the open construct starts; a value is placed at the start of its tag.
  std::int64_t startLine_ = 1;
  std::int64_t startColumn_ = 1;
  // The position of the current piece: its line, and the offset of the start of that line relative
  // to the piece's start (negative when the line began in an earlier piece).
  std::int64_t line_ = 1;
  std::int64_t lineStart_ = 0;
  const char* piece_ = nullptr;
  // How far into the piece its lines have been counted.
  const char* counted_ = nullptr;
  std::int64_t pieceSize_ = 0;
  std::optional<Passed> passed_;
  bool measured_ = false;
};

}  // namespace morvex::detail
