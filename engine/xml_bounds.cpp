/*
 * Scans XML input piece by piece with a state machine that tracks, for each start tag, attribute
 * value, text run, and comment, CDATA section or processing instruction, how big it has grown
 * against the parser's bounds. Each piece goes to feed() in order. The first construct that passes
 * a bound is recorded with its kind, line and column; scanning then goes on only until that
 * construct ends, so its full size can be reported. finish() settles the size when the input stops
 * inside it, and refusal() turns the record into the error the parser would give.
 */
#include "engine/xml_bounds.h"

#include <cstring>

namespace morvex::detail {

namespace {

// libxml2's code for an internal error, which its own bound on what it holds at once reports too.
constexpr long kLimitCode = 1;

// Returns null when `c` is absent from [p, end); an empty range searches nothing.
const char* find(const char* p, const char* end, char c) {
  return static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
}

}  // namespace

// Counts each newline in [from, to) and keeps the offset, within the current piece, of the byte
// after the last one as the start of the line.
void MarkupBounds::advanceLines(const char* from, const char* to) {
  for (const char* n = find(from, to, '\n'); n; n = find(n + 1, to, '\n')) {
    ++line_;
    lineStart_ = (n - piece_) + 1;
  }
}

// `counted_` marks how far newlines have been counted, so no byte is counted twice however many
// positions are asked for.
void MarkupBounds::syncLines(const char* p) {
  advanceLines(counted_, p);
  counted_ = p;
}

// Columns are 1-based. `lineStart_` may be negative when the line began in an earlier piece: with
// lineStart_ at -10, offset 5 gives column 16.
std::int64_t MarkupBounds::columnAt(const char* p) const { return (p - piece_) - lineStart_ + 1; }

// Only the first construct to pass a bound is kept; later passes are ignored while it is measured.
void MarkupBounds::pass(Kind kind, std::int64_t size, std::int64_t line, std::int64_t column) {
  if (passed_) return;
  passed_ = Passed{kind, line, column, size};
}

void MarkupBounds::feed(const char* data, std::size_t size) {
  if (measured()) return;
  // Positions are kept relative to the piece being read.
  if (piece_) lineStart_ -= pieceSize_;
  // Shifting `lineStart_` by the old piece's size keeps columns right across pieces. If the old
  // piece was 100 bytes with its last line starting at 90, the new piece starts that line at -10.
  piece_ = data;
  counted_ = data;
  pieceSize_ = static_cast<std::int64_t>(size);
  const char* p = data;
  const char* end = data + size;
  while (p < end && !measured()) step(p, end);
  // Newlines are counted through the end of each piece so that line numbers stay right in the next
  // piece.
  syncLines(end);
}

// Called when the input ends inside the construct that passed. Its size is then what was counted
// so far. Nothing changes when no bound was passed or the size is already final.
void MarkupBounds::finish() {
  if (!passed_ || measured_) return;
  switch (passed_->kind) {
    case Kind::StartTag: passed_->size = tag_; break;
    case Kind::Attributes: passed_->size = attributes_; break;
    case Kind::Value: passed_->size = value_; break;
    case Kind::Text: passed_->size = text_; break;
    case Kind::Other: passed_->size = other_; break;
  }
  measured_ = true;
}

// Collects the bytes after '<' in `opening_` until they match "!--" or "![CDATA[", or stop
// matching both. A leading '/', '?' or other byte decides the kind at once.
void MarkupBounds::openConstruct(char c) {
  // The kind of markup after '<', from the bytes that follow it.
  if (openingLength_ == 0) {
    if (c == '/') {
      state_ = State::EndTag;
      return;
    }
    if (c == '?') {
      state_ = State::Instruction;
      other_ = 0;
      last_[0] = last_[1] = 0;
      return;
    }
    // A start tag counts its '<' as its first byte.
    if (c != '!') {
      state_ = State::StartTag;
      tag_ = 1;
      attributes_ = 0;
      return;  // the byte is the tag's own: it is read again there
    }
  }
  opening_[openingLength_++] = c;
  static constexpr char comment[] = "!--";
  static constexpr char cdata[] = "![CDATA[";
  const bool maybeComment = openingLength_ <= 3 && std::memcmp(opening_, comment, openingLength_) == 0;
  const bool maybeCData = openingLength_ <= 8 && std::memcmp(opening_, cdata, openingLength_) == 0;
  if (maybeComment && openingLength_ == 3) {
    state_ = State::Comment;
  } else if (maybeCData && openingLength_ == 8) {
    state_ = State::CData;
  } else if (!maybeComment && !maybeCData) {
    // Anything else after "<!", such as a doctype, is read as a declaration. Brackets already seen
    // in the opening count toward its nesting.
    state_ = c == '>' ? State::Text : State::Declaration;
    brackets_ = 0;
    for (int i = 0; i < openingLength_; ++i) brackets_ += opening_[i] == '[';
    declarationQuote_ = 0;
    declarationInner_ = State::Declaration;
    declarationOpen_ = 0;
    text_ = 0;
    return;
  } else {
    return;
  }
  other_ = 0;
  last_[0] = last_[1] = 0;
}

void MarkupBounds::step(const char*& p, const char* end) {
  switch (state_) {
    case State::Text: return readText(p, end);
    case State::Open: return readOpening(p, end);
    case State::StartTag: return readStartTag(p, end);
    case State::Value: return readValue(p, end);
    case State::EndTag: return readEndTag(p, end);
    case State::Comment:
    case State::CData:
    case State::Instruction: return readEnclosed(p, end);
    case State::Declaration: return readDeclaration(p, end);
  }
}

// A text's position is taken at its first byte. A text that passes its bound ends at the next '<',
// which gives its final size.
void MarkupBounds::readText(const char*& p, const char* end) {
  if (text_ == 0) {
    syncLines(p);
    startLine_ = line_;
    startColumn_ = columnAt(p);
  }
  const char* open = find(p, end, '<');
  const char* stop = open ? open : end;
  text_ += stop - p;
  if (text_ > kMaximumText) pass(Kind::Text, text_, startLine_, startColumn_);
  p = stop;
  if (!open) return;
  if (passed_ && passed_->kind == Kind::Text) {
    passed_->size = text_;
    measured_ = true;
    return;
  }
  // The '<' itself is consumed here, and its line and column become the position reported for the
  // markup it opens.
  text_ = 0;
  syncLines(p);
  startLine_ = line_;
  startColumn_ = columnAt(p);
  state_ = State::Open;
  openingLength_ = 0;
  ++p;
  return;
}

void MarkupBounds::readOpening(const char*& p, const char* /*end*/) {
  const char c = *p;
  openConstruct(c);
  if (state_ == State::StartTag) return;  // not consumed
  ++p;
  return;
}

// Counts every byte from '<' through '>', quoted values included: `<a x="1" y="2">` gives a tag_
// of 15. Each '=' outside quotes counts as one attribute.
void MarkupBounds::readStartTag(const char*& p, const char* end) {
  const char* q = p;
  for (; q < end; ++q) {
    const char c = *q;
    if (c == '"' || c == '\'' || c == '>') break;
    if (c == '=' && ++attributes_ > kMaximumAttributes) pass(Kind::Attributes, attributes_, startLine_, startColumn_);
  }
  tag_ += q - p;
  if (tag_ > kMaximumStartTag) pass(Kind::StartTag, tag_, startLine_, startColumn_);
  p = q;
  if (q == end) return;
  // The quote or '>' found belongs to the tag, so it is counted here.
  ++tag_;
  ++p;
  if (*q == '>') {
    if (passed_ && (passed_->kind == Kind::StartTag || passed_->kind == Kind::Attributes)) {
      passed_->size = passed_->kind == Kind::StartTag ? tag_ : attributes_;
      measured_ = true;
      return;
    }
    state_ = State::Text;
    text_ = 0;
    return;
  }
  // The tag's opening quote is kept so that only the matching quote ends the value; the other
  // quote may appear inside it.
  quote_ = *q;
  value_ = 0;
  state_ = State::Value;
  return;
}

void MarkupBounds::readValue(const char*& p, const char* end) {
  const char* close = find(p, end, quote_);
  const char* stop = close ? close : end;
  value_ += stop - p;
  tag_ += stop - p;
  // A value past its own bound is named rather than the tag it makes too long.
  if (value_ > kMaximumValue) {
    // A value that passes its own bound replaces an earlier start-tag pass. The error then names
    // the value.
    if (passed_ && passed_->kind == Kind::StartTag) passed_.reset();
    pass(Kind::Value, value_, startLine_, startColumn_);
  } else if (tag_ > kMaximumStartTag) {
    pass(Kind::StartTag, tag_, startLine_, startColumn_);
  }
  p = stop;
  if (!close) return;
  if (passed_ && passed_->kind == Kind::Value) {
    passed_->size = value_;
    measured_ = true;
    return;
  }
  ++tag_;
  ++p;
  state_ = State::StartTag;
  return;
}

// End tags are not bounded. Only their closing '>' is looked for.
void MarkupBounds::readEndTag(const char*& p, const char* end) {
  const char* close = find(p, end, '>');
  const char* stop = close ? close + 1 : end;
  p = stop;
  if (close) {
    state_ = State::Text;
    text_ = 0;
  }
  return;
}

void MarkupBounds::readEnclosed(const char*& p, const char* end) {
  // Ends at "-->", "]]>" or "?>": a '>' after the bytes of its kind.
  const char mark = state_ == State::Comment ? '-' : state_ == State::CData ? ']' : '?';
  const bool twice = state_ != State::Instruction;
  const char* close = find(p, end, '>');
  const char* stop = close ? close + 1 : end;
  bool ended = false;
  if (close) {
    // `last_` holds the final two bytes of what was read before, so a closing mark split across
    // pieces is still recognised.
    const char before = close - 1 >= p ? close[-1] : last_[1];
    const char earlier = close - 2 >= p ? close[-2] : close - 1 >= p ? last_[1] : last_[0];
    ended = before == mark && (!twice || earlier == mark);
  }
  other_ += stop - p;
  // These are the last two bytes read, kept for the check of the next '>'.
  if (stop - p >= 2) {
    last_[0] = stop[-2];
    last_[1] = stop[-1];
  } else if (stop - p == 1) {
    last_[0] = last_[1];
    last_[1] = stop[-1];
  }
  // Comments, CDATA sections and processing instructions share the text bound.
  if (other_ > kMaximumText) pass(Kind::Other, other_, startLine_, startColumn_);
  p = stop;
  if (!ended) return;
  if (passed_ && passed_->kind == Kind::Other) {
    passed_->size = other_;
    measured_ = true;
    return;
  }
  state_ = State::Text;
  text_ = 0;
  return;
}

// Declarations are not measured against any bound. They are only skipped until their closing '>'.
void MarkupBounds::readDeclaration(const char*& p, const char* end) {
  // Small, and read byte by byte: quotes, brackets, and the comments and instructions of an
  // internal subset, which may hold either.
  const char* q = p;
  bool ended = false;
  for (; q < end && !ended; ++q) {
    const char c = *q;
    if (declarationInner_ != State::Declaration) {
      const bool twice = declarationInner_ == State::Comment;
      const char mark = twice ? '-' : '?';
      // Inside a comment or processing instruction of the internal subset, only its own end mark
      // ends it, so a '>' or quote within it is ignored.
      if (c == '>' && last_[1] == mark && (!twice || last_[0] == mark)) declarationInner_ = State::Declaration;
      last_[0] = last_[1];
      last_[1] = c;
      continue;
    }
    if (declarationQuote_) {
      if (c == declarationQuote_) declarationQuote_ = 0;
      continue;
    }
    // `declarationOpen_` counts the bytes of "<!-" seen so far: 1 after '<', 2 after "<!", 3 after
    // "<!-". A '?' right after '<' opens a processing instruction.
    if (declarationOpen_ == 1) {
      declarationOpen_ = c == '!' ? 2 : 0;
      if (c == '?') {
        declarationInner_ = State::Instruction;
        last_[0] = last_[1] = 0;
        continue;
      }
    } else if (declarationOpen_ == 2) {
      declarationOpen_ = c == '-' ? 3 : 0;
    } else if (declarationOpen_ == 3) {
      declarationOpen_ = 0;
      if (c == '-') {
        declarationInner_ = State::Comment;
        last_[0] = last_[1] = 0;
        continue;
      }
    }
    // A '>' ends the declaration only when every '[' has been closed, so an internal subset's '>'
    // bytes do not end it early.
    if (c == '<') {
      declarationOpen_ = 1;
    } else if (c == '"' || c == '\'') {
      declarationQuote_ = c;
    } else if (c == '[') {
      ++brackets_;
    } else if (c == ']') {
      --brackets_;
    } else if (c == '>' && brackets_ <= 0) {
      ended = true;
    }
  }
  p = q;
  if (ended) {
    state_ = State::Text;
    text_ = 0;
  }
  return;
}

// Requires that a bound was passed. The position given is where the construct began: the '<' of
// markup, or the first byte of a text.
PlatformError MarkupBounds::refusal() const {
  const Passed& what = *passed_;
  QString text;
  switch (what.kind) {
    case Kind::StartTag:
      text = QStringLiteral("Start tag too long: %1 bytes (the XML parser's limit for one start tag with all its "
                            "attributes is %2 bytes)")
                 .arg(what.size)
                 .arg(kMaximumStartTag);
      break;
    case Kind::Attributes:
      text = QStringLiteral("Too many attributes in one start tag: %1 (the XML parser's limit for the attributes of "
                            "one element is %2)")
                 .arg(what.size)
                 .arg(kMaximumAttributes);
      break;
    case Kind::Value:
      text = QStringLiteral("Attribute value too long: %1 bytes (the XML parser's limit for one attribute value is %2 "
                            "bytes)")
                 .arg(what.size)
                 .arg(kMaximumValue);
      break;
    case Kind::Text:
      text = QStringLiteral("Text too long: %1 bytes (the XML parser's limit for one text is %2 bytes)")
                 .arg(what.size)
                 .arg(kMaximumText);
      break;
    case Kind::Other:
      text = QStringLiteral("Comment, CDATA section or processing instruction too long: %1 bytes (the XML parser's "
                            "limit for one of them is %2 bytes)")
                 .arg(what.size)
                 .arg(kMaximumText);
      break;
  }
  return PlatformError(QStringLiteral("libxml2"), kLimitCode,
                       QStringLiteral("line %1, column %2: %3").arg(what.line).arg(what.column).arg(text));
}

}  // namespace morvex::detail
