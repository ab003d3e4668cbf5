#include "common/strict_json.h"

#include <string>
#include <utility>
#include <vector>

namespace quillnote {
namespace {

using nlohmann::json;

// Builds the document from SAX events, refusing a repeated key in any object. nlohmann's SAX driver
// is iterative, and so is this builder, so deep nesting cannot exhaust the stack.
class StrictBuilder {
 public:
  bool null() { return put(json(nullptr)); }
  bool boolean(bool value) { return put(json(value)); }
  bool number_integer(json::number_integer_t value) { return put(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t& /*text*/) { return put(json(value)); }
  bool string(json::string_t& value) { return put(json(std::move(value))); }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }

  bool start_object(std::size_t /*size*/) { return open(json::object()); }
  bool key(json::string_t& name) {
    if (open_.back()->contains(name)) {
      error_ = "A JSON object names the same key twice.";
      return false;
    }
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const nlohmann::detail::exception& /*ex*/) {
    if (error_.empty()) {
      error_ = "The file is not valid JSON.";
    }
    return false;
  }

  json take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Places a value at the current position and returns where it landed.
  json* place(json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(json&& container) {
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  json root_;
  std::vector<json*> open_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

Result<nlohmann::json> parse_json_strict(std::string_view text) {
  StrictBuilder builder;
  const bool parsed = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
  if (!parsed) {
    return fail(builder.error().empty() ? std::string("The file is not valid JSON.") : builder.error());
  }
  return builder.take_root();
}

}  // namespace quillnote
