#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt {

// The result of a script, read the way the presenter clients read it: as text,
// flag, 32-bit integer, or a list of further results counted from 1.
// Conversions follow the script host's coercions where they are lenient
// (an integer has a text form, "true" reads as a flag); everything else gives
// the neutral value (no text, false, 0, no items).
class ScriptValue {
public:
    enum class Kind : std::uint8_t { missingValue, text, boolean, integer, list };

    ScriptValue() = default;  // missing value

    static ScriptValue missingValue() { return {}; }
    static ScriptValue text(std::string value);
    static ScriptValue boolean(bool value);
    static ScriptValue integer(std::int64_t value);
    static ScriptValue list(std::vector<ScriptValue> items);

    Kind kind() const { return kind_; }

    std::optional<std::string> stringValue() const;
    bool booleanValue() const;
    // Values outside the 32-bit range saturate.
    std::int32_t int32Value() const;
    std::size_t numberOfItems() const;
    // Items are counted from 1; no value outside 1...numberOfItems().
    std::optional<ScriptValue> descriptorAtIndex(std::int64_t index) const;

    // Debug text, e.g. {"a", true, 3}.
    std::string description() const;

    friend bool operator==(const ScriptValue&, const ScriptValue&) = default;

private:
    Kind kind_ = Kind::missingValue;
    std::string text_;
    bool boolean_ = false;
    std::int64_t integer_ = 0;
    std::vector<ScriptValue> items_;
};

}  // namespace vt
