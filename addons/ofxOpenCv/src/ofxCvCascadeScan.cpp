#include "ofxCvCascadeScan.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ofxCvCascadeCheck.h"

// Each format's scan follows the lexical rules of OpenCV 4.6's parser for it
// (persistence_xml.cpp, persistence_yml.cpp, persistence_json.cpp): what it takes for an
// opening, a closing, a string, a comment or a key. Where OpenCV would stop with an error the
// scan may count anything, as nothing after it is parsed; elsewhere it counts every level
// OpenCV would enter. A carriage return outside a string ends the line for OpenCV's parsers
// (the rest up to the newline is never looked at), and so it does here.

namespace {

enum class Format { Undecided, Xml, Yaml, Json, Other };

class Scan {
public:
    // Takes the next bytes; false once the reason is known or nothing after can matter.
    bool feed(const unsigned char* data, std::size_t size) {
        for (std::size_t i = 0; i < size && going(); ++i)
            take(data[i]);
        return going();
    }
    // The first line is decided on at the end even when it is shorter than OpenCV's look.
    void finish() {
        if (format_ == Format::Undecided) decide();
    }
    const std::string& reason() const { return reason_; }

private:
    bool going() const { return reason_.empty() && format_ != Format::Other; }

    void take(unsigned char c) {
        if (c == '\0') {
            reason_ = "it holds a NUL byte (line " + std::to_string(line_) +
                      "), after which OpenCV's line reader drops the rest of the line";
            return;
        }
        if (format_ == Format::Undecided) {
            // OpenCV looks at the first line, at most 16 bytes of it, then reads from the start.
            head_.push_back(static_cast<char>(c));
            if (c == '\n' || head_.size() == 16) decide();
            return;
        }
        step(c);
    }

    void decide() {
        std::string head = head_;
        if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) head.erase(0, 3);
        format_ = head.compare(0, 5, "%YAML") == 0 ? Format::Yaml
                  : head.compare(0, 1, "{") == 0   ? Format::Json
                  : head.compare(0, 5, "<?xml") == 0
                      ? Format::Xml
                      : Format::Other; // OpenCV refuses it with its own words
        for (const char c : head_)
            if (going()) step(static_cast<unsigned char>(c));
    }

    void step(unsigned char c) {
        if (discard_) {
            if (c != '\n') return;
            discard_ = false;
        }
        switch (format_) {
        case Format::Xml:
            xml(c);
            break;
        case Format::Yaml:
            yaml(c);
            break;
        case Format::Json:
            json(c);
            break;
        default:
            break;
        }
        if (c == '\n') {
            ++line_;
            col_ = 0;
        } else {
            ++col_;
        }
    }

    bool tooDeep(std::size_t depth) {
        if (depth <= static_cast<std::size_t>(kOfxCvCascadeMaxDepth)) return false;
        reason_ = "its elements nest deeper than " + std::to_string(kOfxCvCascadeMaxDepth) +
                  " levels (line " + std::to_string(line_) +
                  "), where OpenCV's parser, one call a level, may run out of stack";
        return true;
    }

    // XML: opening tags <name ...> nest, </name> and <name .../> do not; comments, the header
    // and directives hold no elements; attribute values are quoted.
    enum class X { Text, TagStart, Open, Close, Header, Bang, BangDash, Comment, Directive };
    void xml(unsigned char c) {
        switch (x_) {
        case X::Text:
            if (c == '<') x_ = X::TagStart;
            if (c == '\r') discard_ = true;
            break;
        case X::TagStart:
            if (c == '/') {
                if (depth_ > 0) --depth_;
                x_ = X::Close;
            } else if (c == '?') {
                x_ = X::Header;
                quote_ = 0;
            } else if (c == '!') {
                x_ = X::Bang;
            } else if (std::isalnum(c) || c == '_') {
                if (tooDeep(++depth_)) return;
                x_ = X::Open;
                quote_ = 0;
                slash_ = false;
            } else {
                x_ = c == '<' ? X::TagStart : X::Text;
                if (c == '\r') discard_ = true;
            }
            break;
        case X::Open:
        case X::Header:
            if (quote_ != 0) {
                if (c == quote_) quote_ = 0;
                slash_ = false;
                break;
            }
            if (c == '"' || c == '\'') {
                quote_ = static_cast<char>(c);
            } else if (c == '>') {
                if (x_ == X::Open && slash_) --depth_; // an empty element
                x_ = X::Text;
            } else if (c == '\r') {
                discard_ = true;
            }
            slash_ = c == '/';
            break;
        case X::Close:
        case X::Directive:
            if (c == '>') x_ = X::Text;
            if (c == '\r') discard_ = true;
            break;
        case X::Bang:
        case X::BangDash:
            if (c == '-') {
                x_ = x_ == X::Bang ? X::BangDash : X::Comment;
                dashes_ = 0;
            } else {
                x_ = c == '>' ? X::Text : X::Directive;
                if (c == '\r') discard_ = true;
            }
            break;
        case X::Comment:
            if (c == '-') {
                ++dashes_;
                break;
            }
            if (c == '>' && dashes_ >= 2) x_ = X::Text;
            if (c == '\r') discard_ = true;
            dashes_ = 0;
            break;
        }
    }

    // JSON: [ and { nest. Keys are quoted and end at the next quote; values may escape a quote,
    // but not in base64 ("$base64$..."); comments are // and /* */.
    enum class J { Normal, Key, Str, Escape, Base64, Slash, Line, Block, BlockStar };
    void json(unsigned char c) {
        static const char base64[] = "$base64$";
        switch (j_) {
        case J::Normal:
            if (c == '{' || c == '[') {
                open_.push_back(static_cast<char>(c));
                if (tooDeep(open_.size())) return;
                expectKey_ = c == '{';
                return;
            }
            if (c == '}' || c == ']') {
                if (!open_.empty()) open_.pop_back();
            } else if (c == ',') {
                expectKey_ = !open_.empty() && open_.back() == '{';
                return;
            } else if (c == '"') {
                j_ = expectKey_ ? J::Key : J::Str;
                prefix_ = 0;
            } else if (c == '/') {
                j_ = J::Slash; // a comment, after which a key may still follow
                return;
            } else if (c == ' ' || c == '\t' || c == '\n') {
                return;
            } else if (c == '\r') {
                discard_ = true;
                return;
            }
            expectKey_ = false;
            break;
        case J::Key:
            if (c == '"' || c < ' ') j_ = J::Normal;
            if (c == '\r') discard_ = true;
            break;
        case J::Str:
            if (prefix_ < 8) {
                if (c == static_cast<unsigned char>(base64[prefix_])) {
                    if (++prefix_ == 8) j_ = J::Base64;
                    break;
                }
                prefix_ = 8;
            }
            if (c == '\\') j_ = J::Escape;
            if (c == '"' || c == '\n' || c == '\r') j_ = J::Normal;
            if (c == '\r') discard_ = true;
            break;
        case J::Escape:
            j_ = c == '\n' ? J::Normal : J::Str;
            break;
        case J::Base64:
            if (c == '"' || c == ',' || c < ' ') j_ = J::Normal;
            if (c == '\r') discard_ = true;
            break;
        case J::Slash:
            j_ = c == '/' ? J::Line : c == '*' ? J::Block : J::Normal;
            if (c == '\r') discard_ = true;
            break;
        case J::Line:
            if (c == '\n' || c == '\r') j_ = J::Normal;
            if (c == '\r') discard_ = true;
            break;
        case J::Block:
        case J::BlockStar:
            j_ = c == '*' ? J::BlockStar : (j_ == J::BlockStar && c == '/') ? J::Normal : J::Block;
            break;
        }
    }

    // YAML: [ and { nest, and so do block collections, each at a deeper column than the one it
    // is in: a "- " item, or a plain text up to a ':' (a map's first key). A line whose first
    // text stands left of a block collection's column has left it; at a block map's column it
    // holds the map's next key, which runs up to its ':'. In a flow map a key runs up to its
    // ':'; plain text in a flow ends at , ] or }; quoted text at its quote; a tag (!name) at a
    // space; # starts a comment where a value or key could start, and % a directive's line
    // before the first collection. "---" starts the document, "..." ends it, and so does the
    // end of its first collection: nothing but comments may follow.
    enum class Y {
        LineStart,
        Block,
        BlockKey,
        Dots,
        DocDash,
        Dash,
        Plain,
        SeqItem,
        SeqAfter,
        MapKeyFirst,
        MapKeyNext,
        MapKey,
        MapValue,
        MapAfter,
        FlowPlain,
        Double,
        DoubleEscape,
        Single,
        SingleQuote,
        Tag,
        Comment
    };

    // OpenCV's parser looks for an empty key's end before its start, outside the line.
    Y emptyKey() {
        reason_ = "its YAML has an empty key (line " + std::to_string(line_) +
                  "), where OpenCV's parser reads before the start of its line";
        return y_;
    }
    std::size_t yamlDepth() const { return blocks_.size() + open_.size(); }
    Y afterValue() const {
        return open_.empty() ? Y::Block : open_.back() == '[' ? Y::SeqAfter : Y::MapAfter;
    }
    void newLine(Y next) {
        lineNext_ = next;
        y_ = Y::LineStart;
    }
    void block(long col, bool map) {
        if (!blocks_.empty() && blocks_.back().col >= col) return; // the same collection goes on
        blocks_.push_back({col, map});
        tooDeep(yamlDepth());
    }
    void flow(unsigned char c) {
        open_.push_back(static_cast<char>(c));
        y_ = c == '[' ? Y::SeqItem : Y::MapKeyFirst;
        tooDeep(yamlDepth());
    }
    void close() {
        if (!open_.empty()) open_.pop_back();
        if (open_.empty() && blocks_.empty()) rootDone_ = true;
        y_ = afterValue();
    }
    // What spaces, comments and line ends do where a token may start; true when c was one.
    bool between(unsigned char c) {
        if (c == ' ') return true;
        if (c == '#') {
            comment_ = y_;
            y_ = Y::Comment;
        } else if (c == '\n') {
            newLine(y_);
        } else if (c == '\r') {
            discard_ = true;
        } else {
            return false;
        }
        return true;
    }
    // A value in a flow, or after a tag.
    void flowValue(unsigned char c) {
        if (c == '[' || c == '{') {
            flow(c);
        } else if (c == ']' || c == '}') {
            close();
        } else if (c == '"') {
            y_ = Y::Double;
        } else if (c == '\'') {
            y_ = Y::Single;
        } else if (c == '!') {
            tag(y_);
        } else {
            y_ = Y::FlowPlain;
        }
    }
    void tag(Y back) {
        tagBack_ = back;
        tag_ = "!";
        y_ = Y::Tag;
    }
    // A value or text that ended at c: c is looked at again where it stands.
    void ended(Y next, unsigned char c) {
        y_ = next;
        if (c == '\n')
            newLine(next);
        else if (c == '\r')
            discard_ = true;
        else if (c >= ' ')
            yaml(c);
    }

    void yaml(unsigned char c) {
        static const std::string heading = "!<tag:yaml.org,2002:";
        switch (y_) {
        case Y::LineStart:
            if (c == ' ' || c == '\n') break;
            if (c == '\r') {
                discard_ = true;
            } else if (c == '#' || (c == '%' && blocks_.empty() && open_.empty() && !rootDone_)) {
                comment_ = lineNext_;
                y_ = Y::Comment;
            } else {
                y_ = lineNext_;
                if (open_.empty()) {
                    const bool inside = !blocks_.empty();
                    while (!blocks_.empty() && blocks_.back().col > col_)
                        blocks_.pop_back();
                    if (inside && blocks_.empty()) rootDone_ = true;
                    if (!blocks_.empty() && blocks_.back().col == col_ && blocks_.back().map) {
                        y_ = Y::BlockKey;
                        if (c == ':') {
                            emptyKey();
                            return;
                        }
                    }
                    if (c == '.') { // "..." ends the document
                        dotsBack_ = y_;
                        y_ = Y::Dots;
                        dashes_ = 1;
                        start_ = col_;
                        break;
                    }
                }
                yaml(c);
            }
            break;
        case Y::Dots:
            if (c == '.' && ++dashes_ < 3) break;
            if (c == '.') {
                blocks_.clear();
                rootDone_ = true;
                y_ = Y::Block;
                break;
            }
            y_ = dotsBack_ == Y::BlockKey ? Y::BlockKey : Y::Plain; // a text that starts with dots
            if (c != '.') yaml(c);
            break;
        case Y::DocDash:
            // "---" starts the document; fewer dashes are block sequences, one in the other.
            if (c == '-' && ++dashes_ < 3) break;
            if (c == '-') {
                y_ = Y::Block;
                break;
            }
            for (int k = 0; k < dashes_; ++k) {
                if (k == dashes_ - 1 && (std::isdigit(c) || c == '.')) {
                    start_ += k; // "-1" is a number
                    y_ = Y::Plain;
                    return;
                }
                block(start_ + k, false);
            }
            if (!reason_.empty()) return;
            y_ = Y::Block;
            yaml(c);
            break;
        case Y::Block:
            if (between(c)) break;
            if (rootDone_ && blocks_.empty() && open_.empty()) {
                // OpenCV skips three characters blindly after the first document, reading the
                // rest of a line buffer that may hold an older line, and loops for ever on a '-'.
                reason_ = "its YAML goes on after its first collection (line " +
                          std::to_string(line_) +
                          "), where OpenCV's parser reads stale text or loops for ever";
                return;
            }
            if (c == '-' && blocks_.empty() && open_.empty()) {
                y_ = Y::DocDash;
                dashes_ = 1;
                start_ = col_;
                break;
            }
            if (c == '[' || c == '{') {
                flow(c);
            } else if (c == '"') {
                y_ = Y::Double;
            } else if (c == '\'') {
                y_ = Y::Single;
            } else if (c == '!') {
                tag(Y::Block);
            } else if (c == '-') {
                y_ = Y::Dash;
                start_ = col_;
            } else {
                y_ = Y::Plain;
                start_ = col_;
            }
            break;
        case Y::Dash:
            // "-1" and "-.5" are numbers; any other '-' is a block sequence's item.
            if (std::isdigit(c) || c == '.') {
                y_ = Y::Plain;
                break;
            }
            block(start_, false);
            if (!reason_.empty()) return;
            y_ = Y::Block;
            yaml(c);
            break;
        case Y::Plain:
        case Y::BlockKey:
            if (c == ':') {
                if (y_ == Y::Plain) block(start_, true);
                y_ = Y::Block;
            } else if (c < ' ') {
                ended(Y::Block, c);
            }
            break;
        case Y::SeqItem:
            if (between(c) || c == ',') break;
            flowValue(c);
            break;
        case Y::SeqAfter:
        case Y::MapAfter:
            if (between(c)) break;
            if (c == ',')
                y_ = y_ == Y::SeqAfter ? Y::SeqItem : Y::MapKeyNext;
            else if (c == ']' || c == '}')
                close();
            else
                flowValue(c);
            break;
        case Y::MapKeyFirst:
            if (between(c)) break;
            if (c == ']' || c == '}')
                close();
            else
                y_ = c == ':' ? emptyKey() : Y::MapKey;
            break;
        case Y::MapKeyNext:
            // After a comma OpenCV reads a key at once, even one that starts with a bracket.
            if (between(c)) break;
            y_ = c == ':' ? emptyKey() : Y::MapKey;
            break;
        case Y::MapKey:
            if (c == ':')
                y_ = Y::MapValue;
            else if (c < ' ')
                ended(Y::MapAfter, c);
            break;
        case Y::MapValue:
            if (between(c)) break;
            flowValue(c);
            break;
        case Y::FlowPlain:
            if (c == ',' || c == ']' || c == '}' || c < ' ') ended(afterValue(), c);
            break;
        case Y::Double:
            if (c == '\\')
                y_ = Y::DoubleEscape;
            else if (c == '"')
                y_ = afterValue();
            else if (c < ' ')
                ended(afterValue(), c);
            break;
        case Y::DoubleEscape:
            if (c == '\n')
                newLine(afterValue());
            else
                y_ = Y::Double;
            break;
        case Y::Single:
            if (c == '\'')
                y_ = Y::SingleQuote;
            else if (c < ' ')
                ended(afterValue(), c);
            break;
        case Y::SingleQuote:
            if (c == '\'')
                y_ = Y::Single; // a quote written twice
            else
                ended(afterValue(), c);
            break;
        case Y::Tag: {
            // "!<tag:yaml.org,2002:name>" ends at its '>', any other tag at a space.
            const bool full = c == '>' && tag_.size() > heading.size() &&
                              tag_.compare(0, heading.size(), heading) == 0;
            if (c > ' ' && !full) {
                if (tag_.size() < 64) tag_.push_back(static_cast<char>(c));
                break;
            }
            if (tag_ == "!!binary" || tag_ == "!^binary" || tag_ == heading + "binary") {
                reason_ = "its YAML holds base64 data (!!binary, line " + std::to_string(line_) +
                          "), which OpenCV's parser reads past the end of the line";
                return;
            }
            if (full)
                y_ = tagBack_;
            else
                ended(tagBack_, c);
            break;
        }
        case Y::Comment:
            if (c == '\n') newLine(comment_);
            break;
        }
    }

    Format format_ = Format::Undecided;
    std::string head_;
    std::string reason_;
    bool discard_ = false; // the rest of the line after a carriage return
    long line_ = 1, col_ = 0;
    std::size_t depth_ = 0;  // XML
    std::vector<char> open_; // JSON's and YAML's open brackets
    struct Collection {
        long col;
        bool map;
    };
    std::vector<Collection> blocks_; // YAML's block collections
    X x_ = X::Text;
    char quote_ = 0;
    bool slash_ = false;
    int dashes_ = 0; // XML's at a comment's end; YAML's dashes or dots at a line's start
    J j_ = J::Normal;
    bool expectKey_ = false;
    int prefix_ = 0;
    Y y_ = Y::LineStart, lineNext_ = Y::Block, comment_ = Y::Block, tagBack_ = Y::Block;
    Y dotsBack_ = Y::Block;
    bool rootDone_ = false; // the first document's collection has ended
    long start_ = 0;
    std::string tag_;
};

std::string tooLarge(long size) {
    return "it is " + std::to_string(size) + " bytes, more than the " +
           std::to_string(kOfxCvCascadeMaxBytes) + " (32 MiB) a cascade may have";
}

} // namespace

std::string ofxCvScanCascadeFile(const std::string& path) {
    // OpenCV opens the name up to a last '?' (what follows are its parameters), and no file
    // for a name with a newline.
    if (path.find('\n') != std::string::npos) return "";
    std::string name = path.substr(0, path.rfind('?'));
    // A name ending in ".gz", or ".gz" and a digit (the compression level), is unpacked.
    const std::size_t dot = name.rfind('.');
    const bool gz =
        dot != std::string::npos && name.compare(dot, 3, ".gz") == 0 &&
        (name.size() == dot + 3 ||
         (name.size() == dot + 4 && std::isdigit(static_cast<unsigned char>(name[dot + 3]))));
    if (gz) name.resize(dot + 3);

    struct stat st {};
    if (stat(name.c_str(), &st) != 0) return "";
    if (st.st_size > kOfxCvCascadeMaxBytes) return tooLarge(static_cast<long>(st.st_size));

    Scan scan;
    std::vector<unsigned char> chunk(64 * 1024);
    long total = 0;
    auto feed = [&](long got) {
        total += got;
        return scan.feed(chunk.data(), static_cast<std::size_t>(got));
    };
    if (gz) {
        const std::unique_ptr<gzFile_s, int (*)(gzFile)> file(gzopen(name.c_str(), "rb"), gzclose);
        if (!file) return "";
        for (;;) {
            const int got = gzread(file.get(), chunk.data(), static_cast<unsigned>(chunk.size()));
            if (got <= 0) break; // the end, or where OpenCV's reading would stop too
            if (!feed(got)) break;
            if (total > kOfxCvCascadeMaxBytes)
                return "it unpacks to more than " + std::to_string(kOfxCvCascadeMaxBytes) +
                       " bytes (32 MiB), more than a cascade may have";
        }
    } else {
        const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(name.c_str(), "rb"),
                                                         std::fclose);
        if (!file) return "";
        for (;;) {
            const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
            if (got == 0) break;
            if (!feed(static_cast<long>(got))) break;
            if (total > kOfxCvCascadeMaxBytes) return tooLarge(total); // it grew meanwhile
        }
    }
    scan.finish();
    return scan.reason();
}
