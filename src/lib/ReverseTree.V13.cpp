#include "lib/ReverseTree.V13.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace brevalink {

using Json = nlohmann::ordered_json;

TreeNode::~TreeNode() {
  if (children.empty()) return;
  // Flatten the descendants into one list; each node is dropped only once its children
  // were moved out, so no destructor below goes deeper than one level.
  std::vector<TreeNode> pending = std::move(children);
  while (!pending.empty()) {
    TreeNode last = std::move(pending.back());
    pending.pop_back();
    for (TreeNode& child : last.children) pending.push_back(std::move(child));
    last.children.clear();
  }
}

namespace {

constexpr const char* kOutputMember = "o>";

std::string scalar_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Compact JSON text of any value, written with an explicit stack (dump() recurses).
std::string compact_text(const Json& value) {
  if (!value.is_structured()) return scalar_text(value);
  struct Frame {
    const Json* container;
    std::size_t next;  // index of the next element
  };
  std::string text;
  std::vector<Frame> stack;
  auto open = [&](const Json& v) {
    if (v.is_structured()) {
      text.push_back(v.is_object() ? '{' : '[');
      stack.push_back({&v, 0});
    } else {
      text += scalar_text(v);
    }
  };
  open(value);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Json& container = *frame.container;
    if (frame.next == container.size()) {
      text.push_back(container.is_object() ? '}' : ']');
      stack.pop_back();
      continue;
    }
    if (frame.next > 0) text.push_back(',');
    const Json* element;
    if (container.is_object()) {
      // ordered_json objects keep their members in a vector, so indexing is cheap.
      auto it = container.get_ref<const Json::object_t&>().begin() +
                static_cast<std::ptrdiff_t>(frame.next);
      text += scalar_text(Json(it->first));
      text.push_back(':');
      element = &it->second;
    } else {
      element = &container.get_ref<const Json::array_t&>()[frame.next];
    }
    ++frame.next;
    open(*element);  // may invalidate frame
  }
  return text;
}

std::optional<std::string> node_output(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto found = value.find(kOutputMember);
  if (found == value.end() || found->is_null()) return std::nullopt;
  if (found->is_string()) return found->get_ref<const std::string&>();
  return compact_text(*found);
}

bool is_child_member(const std::string& name, const Json& value) {
  return !name.empty() && name != kOutputMember && !value.is_null();
}

std::size_t child_count(const Json& value) {
  if (!value.is_object()) return 0;
  std::size_t count = 0;
  for (const auto& [name, child] : value.get_ref<const Json::object_t&>()) {
    if (is_child_member(name, child)) ++count;
  }
  return count;
}

}  // namespace

void build_tree_node(std::vector<TreeNode>& list, std::uint8_t character, const Json& value) {
  list.emplace_back(character, node_output(value));
  // Children are reserved to their exact count before any is added, so the node pointers
  // held by the stack stay valid and no capacity is wasted.
  list.back().children.reserve(child_count(value));
  if (list.back().children.capacity() == 0) return;

  struct Frame {
    TreeNode* node;
    Json::object_t::const_iterator next;
    Json::object_t::const_iterator end;
  };
  const auto& members = value.get_ref<const Json::object_t&>();
  std::vector<Frame> stack{{&list.back(), members.begin(), members.end()}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    while (frame.next != frame.end && !is_child_member(frame.next->first, frame.next->second)) {
      ++frame.next;
    }
    if (frame.next == frame.end) {
      stack.pop_back();
      continue;
    }
    const auto& [name, child_value] = *frame.next;
    ++frame.next;
    TreeNode& child = frame.node->children.emplace_back(static_cast<std::uint8_t>(name[0]),
                                                        node_output(child_value));
    std::size_t count = child_count(child_value);
    if (count == 0) continue;
    child.children.reserve(count);
    const auto& child_members = child_value.get_ref<const Json::object_t&>();
    stack.push_back({&child, child_members.begin(), child_members.end()});  // frame dangles now
  }
}

void load_reverse_tree(ReverseTree& tree, const Json& data_map) {
  std::int32_t longest = 0;
  std::vector<TreeNode> top;
  if (data_map.is_object()) {
    auto found = data_map.find("longest_input_io");
    if (found != data_map.end()) {
      if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
          longest = static_cast<std::int32_t>(value);
        }
      } else if (found->is_number_integer()) {
        auto value = found->get<std::int64_t>();
        if (value >= std::numeric_limits<std::int32_t>::min() &&
            value <= std::numeric_limits<std::int32_t>::max()) {
          longest = static_cast<std::int32_t>(value);
        }
      }
    }
    auto root = data_map.find("root");
    if (root != data_map.end() && root->is_object()) {
      const auto& members = root->get_ref<const Json::object_t&>();
      std::size_t count = 0;
      for (const auto& member : members) count += member.first.empty() ? 0 : 1;
      top.reserve(count);
      // At the top level null values and a member named "o>" are ordinary nodes.
      for (const auto& [name, value] : members) {
        if (!name.empty()) build_tree_node(top, static_cast<std::uint8_t>(name[0]), value);
      }
    }
  }
  tree.children = std::move(top);
  // Widened with its sign: a negative count becomes a very large one.
  tree.longest_input_io = static_cast<std::uint64_t>(static_cast<std::int64_t>(longest));
}

// ---- search ----

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// The search form L of the text O: full Unicode lower case, tabs as blanks. A character
// whose lower-case form has another byte length keeps its own bytes, so L and O stay
// aligned byte for byte.
std::string search_form(const std::string& text) {
  std::string lower;
  if (!is_ascii(text)) {
    std::string full;
    icu::StringByteSink<std::string> sink(&full);
    icu::Edits edits;
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                              sink, &edits, status);
    if (U_SUCCESS(status)) {
      lower.reserve(text.size());
      auto it = edits.getFineIterator();
      while (it.next(status)) {
        auto from = static_cast<std::size_t>(it.sourceIndex());
        auto old_length = static_cast<std::size_t>(it.oldLength());
        if (it.hasChange() && it.oldLength() == it.newLength()) {
          lower.append(full, static_cast<std::size_t>(it.destinationIndex()), old_length);
        } else {
          lower.append(text, from, old_length);
        }
      }
    }
    if (U_FAILURE(status) || lower.size() != text.size()) lower.clear();
  }
  if (lower.empty()) {
    lower = text;
    for (char& c : lower) c = ascii_lower(c);
  }
  std::replace(lower.begin(), lower.end(), '\t', ' ');
  return lower;
}

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (!is_white_space(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (!is_white_space(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The pattern ^[a-zA-Zñ']+$.
bool is_letter_word(std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'') continue;
    if (word.substr(i, 2) == "\xC3\xB1") {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

// Joins a number split by the blank after a period or comma; after a word of letters
// moves the blank from after the period to before it.
void spacing_rule(const std::string& lower, char mark, std::uint64_t longest_input_io,
                  std::vector<ioHolder>& hits) {
  auto found = lower.rfind(mark);
  if (found == std::string::npos) return;
  auto t = static_cast<std::int64_t>(found);
  auto length = static_cast<std::int64_t>(lower.size());
  auto longest = static_cast<std::int64_t>(static_cast<std::int32_t>(longest_input_io));
  if (!(t > 0 && t < length - 1 && t >= length - 2 * longest && lower[found + 1] == ' ')) return;
  auto blank = lower.rfind(' ', found - 1);
  std::size_t p = blank == std::string::npos ? 0 : blank;
  std::string_view view(lower);
  std::string word(trim_white_space(view.substr(p, found - p)));
  std::string after(trim_white_space(view.substr(found + 1)));
  if (after.empty() || after[0] < '0' || after[0] > '9') return;
  if (is_letter_word(word)) {
    if (mark == '.') hits.push_back({word + ". " + after, word + " ." + after});
    return;
  }
  hits.push_back({word + mark + ' ' + after, word + mark + after});
}

// Carries the typed case over along the common ending of input and output, blanks aside.
void follow_case(const std::string& input, std::string& output) {
  if (input.empty()) return;
  std::size_t a = output.size();
  std::size_t k = input.size() - 1;
  while (true) {
    std::size_t p = a;
    while (p > 0 && output[p - 1] == ' ') --p;
    if (p == 0) return;
    --p;
    std::size_t q = k + 1;
    while (q > 0 && input[q - 1] == ' ') --q;
    if (q == 0) return;
    --q;
    char in = input[q];
    char& out = output[p];
    if (in != out && ascii_lower(in) != ascii_lower(out)) return;
    if (is_ascii_upper(in) && is_ascii_lower(out)) out = ascii_upper(out);
    a = p;
    if (q == 0) return;
    k = q - 1;
  }
}

const TreeNode* first_child(const std::vector<TreeNode>& children, std::uint8_t character) {
  for (const TreeNode& child : children) {
    if (child.character == character) return &child;
  }
  return nullptr;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

void append_hex_escape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  if (code >= 0x10) out.push_back(kHex[code >> 4]);
  out.push_back(kHex[code & 0xF]);
  out.push_back('}');
}

void append_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto byte = static_cast<unsigned char>(c);
    // U+0080 to U+009F are control characters too; in UTF-8 they are 0xC2 0x80..0x9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        append_hex_escape(out, next);
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          append_hex_escape(out, byte);
        } else {
          out.push_back(c);
        }
    }
  }
}

}  // namespace

SearchResult search_reverse_tree(const ReverseTree& tree, std::string text) {
  const std::string& typed = text;
  const std::string lower = search_form(typed);
  std::vector<ioHolder> hits;
  auto ending = [&](std::size_t depth) { return typed.substr(typed.size() - depth); };

  // Walk from the last character towards the start, one node per byte.
  const std::vector<TreeNode>* level = &tree.children;
  std::ptrdiff_t j = static_cast<std::ptrdiff_t>(lower.size()) - 1;
  std::size_t depth = 0;
  while (j >= 0) {
    const TreeNode* child = first_child(*level, static_cast<std::uint8_t>(lower[j]));
    if (child == nullptr) break;
    ++depth;
    if (child->output) {
      std::string output = *child->output;
      if (typed[j] == '\t' && !output.empty() && output[0] == ' ') output[0] = '\t';
      hits.push_back({ending(depth), std::move(output)});
    }
    level = &child->children;
    --j;
  }

  // A shorthand stored with a leading blank also matches at the start of the text and
  // right after an opening bracket.
  if (!lower.empty() && (j < 0 || lower[j] == '(' || lower[j] == '[' || lower[j] == '{')) {
    const TreeNode* blank = first_child(*level, ' ');
    if (blank != nullptr && blank->output) {
      std::string output = *blank->output;
      if (!output.empty() && (output[0] == ' ' || output[0] == '\t')) output.erase(0, 1);
      hits.push_back({ending(depth), std::move(output)});
    }
  }

  spacing_rule(lower, '.', tree.longest_input_io, hits);
  spacing_rule(lower, ',', tree.longest_input_io, hits);

  SearchResult result;
  result.max_range = saturating_add(tree.longest_input_io, typed.size());
  if (!hits.empty()) {
    ioHolder chosen = hits.back();
    follow_case(chosen.input, chosen.output);
    result.searchHits.push_back(std::move(chosen));
  }
  result.orginal_pairs = std::move(hits);
  result.input_io = std::move(text);
  return result;
}

std::string format_io_holder(const ioHolder& hit) {
  std::string out = "ioHolder { input: \"";
  append_escaped(out, hit.input);
  out += "\", output: \"";
  append_escaped(out, hit.output);
  out += "\" }";
  return out;
}

std::string format_io_holders(const std::vector<ioHolder>& hits) {
  std::string out = "[";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i > 0) out += ", ";
    out += format_io_holder(hits[i]);
  }
  out += "]";
  return out;
}

}  // namespace brevalink
