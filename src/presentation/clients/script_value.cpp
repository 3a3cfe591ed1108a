#include "presentation/clients/script_value.h"

#include <charconv>
#include <limits>

namespace vt {

ScriptValue ScriptValue::text(std::string value) {
    ScriptValue v;
    v.kind_ = Kind::text;
    v.text_ = std::move(value);
    return v;
}

ScriptValue ScriptValue::boolean(bool value) {
    ScriptValue v;
    v.kind_ = Kind::boolean;
    v.boolean_ = value;
    return v;
}

ScriptValue ScriptValue::integer(std::int64_t value) {
    ScriptValue v;
    v.kind_ = Kind::integer;
    v.integer_ = value;
    return v;
}

ScriptValue ScriptValue::list(std::vector<ScriptValue> items) {
    ScriptValue v;
    v.kind_ = Kind::list;
    v.items_ = std::move(items);
    return v;
}

std::optional<std::string> ScriptValue::stringValue() const {
    switch (kind_) {
        case Kind::text: return text_;
        case Kind::integer: return std::to_string(integer_);
        default: return std::nullopt;
    }
}

bool ScriptValue::booleanValue() const {
    switch (kind_) {
        case Kind::boolean: return boolean_;
        case Kind::integer: return integer_ != 0;
        case Kind::text: return text_ == "true";
        default: return false;
    }
}

std::int32_t ScriptValue::int32Value() const {
    std::int64_t value = 0;
    switch (kind_) {
        case Kind::integer: value = integer_; break;
        case Kind::boolean: value = boolean_ ? 1 : 0; break;
        case Kind::text: {
            const char* first = text_.data();
            const char* last = first + text_.size();
            auto [end, ec] = std::from_chars(first, last, value);
            if (ec != std::errc() || end != last) value = 0;
            break;
        }
        default: return 0;
    }
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::size_t ScriptValue::numberOfItems() const { return kind_ == Kind::list ? items_.size() : 0; }

std::optional<ScriptValue> ScriptValue::descriptorAtIndex(std::int64_t index) const {
    if (kind_ != Kind::list || index < 1 || index > static_cast<std::int64_t>(items_.size())) return std::nullopt;
    return items_[static_cast<std::size_t>(index - 1)];
}

std::string ScriptValue::description() const {
    switch (kind_) {
        case Kind::missingValue: return "missing value";
        case Kind::text: return "\"" + text_ + "\"";
        case Kind::boolean: return boolean_ ? "true" : "false";
        case Kind::integer: return std::to_string(integer_);
        case Kind::list: {
            std::string s = "{";
            for (std::size_t i = 0; i < items_.size(); ++i) s += (i ? ", " : "") + items_[i].description();
            return s + "}";
        }
    }
    return "missing value";
}

}  // namespace vt
