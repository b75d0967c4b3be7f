#include "shared_signin/record.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "shared_signin/directory.hpp"

namespace shared_signin {

namespace {

bool is_ascii_alnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// JSON string escaping for the record's texts. The record's character sets need none of it, but
// the writer must stay correct for any text it is handed.
void append_json_string(std::string& out, std::string_view text)
{
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

enum class Field { V, UserId, Token, UpdatedAt, Other };

// A SAX reader for the stored record. nlohmann's DOM parser keeps the last of two equal keys, but
// a repeated record member must reject the text, so the members are collected here one event at
// a time. Members of other names are skipped whatever their values, nested values included.
class RecordReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    using json = nlohmann::json;

    bool null() override { return scalar(Kind::Other, {}); }
    bool boolean(bool) override { return scalar(Kind::Other, {}); }
    bool number_integer(number_integer_t value) override
    {
        Scalar s;
        s.number = value;
        return scalar(Kind::Signed, s);
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        Scalar s;
        s.unsigned_number = value;
        return scalar(Kind::Unsigned, s);
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other, {}); }
    bool string(string_t& value) override
    {
        Scalar s;
        s.text = &value;
        return scalar(Kind::String, s);
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return start_container(Top::Object); }
    bool start_array(std::size_t) override { return start_container(Top::Array); }
    bool end_object() override { return end_container(); }
    bool end_array() override { return end_container(); }

    bool key(string_t& name) override
    {
        if (m_depth != 1)
            return true;
        if (name == "v")
            m_field = Field::V;
        else if (name == "user_id")
            m_field = Field::UserId;
        else if (name == "refresh_token")
            m_field = Field::Token;
        else if (name == "updated_at")
            m_field = Field::UpdatedAt;
        else
            m_field = Field::Other;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    // The record once the whole text was read, before its rules are checked.
    std::optional<SharedRecord> result() const
    {
        if (!m_done || !m_seen[0] || !m_seen[1] || !m_seen[2])
            return std::nullopt;
        return m_record;
    }

private:
    enum class Top { None, Object, Array };
    enum class Kind { Signed, Unsigned, String, Other };
    struct Scalar {
        std::int64_t number = 0;
        std::uint64_t unsigned_number = 0;
        const std::string* text = nullptr;
    };

    // Which record member the value now starting at depth 1 fills.
    std::optional<Field> slot()
    {
        if (m_top == Top::Object)
            return m_field;
        switch (m_index++) {
        case 0: return Field::V;
        case 1: return Field::UserId;
        case 2: return Field::Token;
        case 3: return Field::UpdatedAt;
        default: return std::nullopt;
        }
    }

    bool start_container(Top kind)
    {
        if (m_depth == 0) {
            m_top = kind;
        } else if (m_depth == 1) {
            auto field = slot();
            // A nested value is only fine where it is skipped.
            if (!field || *field != Field::Other)
                return false;
        }
        ++m_depth;
        return true;
    }

    bool end_container()
    {
        --m_depth;
        if (m_depth == 0) {
            if (m_top == Top::Array && m_index < 3)
                return false;
            m_done = true;
        }
        return true;
    }

    bool scalar(Kind kind, const Scalar& value)
    {
        if (m_depth == 0)
            return false;
        if (m_depth > 1)
            return true;
        auto field = slot();
        if (!field)
            return false;
        if (*field == Field::Other)
            return true;
        auto index = static_cast<std::size_t>(*field);
        if (m_seen[index])
            return false;
        m_seen[index] = true;
        switch (*field) {
        case Field::V:
            if (kind != Kind::Unsigned || value.unsigned_number > std::numeric_limits<std::uint8_t>::max())
                return false;
            m_record.v = static_cast<std::uint8_t>(value.unsigned_number);
            return true;
        case Field::UserId:
            if (kind != Kind::String)
                return false;
            m_record.user_id = *value.text;
            return true;
        case Field::Token:
            if (kind != Kind::String)
                return false;
            m_record.refresh_token = *value.text;
            return true;
        case Field::UpdatedAt:
            if (kind == Kind::Signed) {
                m_record.updated_at = value.number;
                return true;
            }
            if (kind == Kind::Unsigned
                && value.unsigned_number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                m_record.updated_at = static_cast<std::int64_t>(value.unsigned_number);
                return true;
            }
            return false;
        case Field::Other:
            break;
        }
        return true;
    }

    Top m_top = Top::None;
    int m_depth = 0;
    Field m_field = Field::Other;
    std::size_t m_index = 0;
    bool m_seen[4] = {false, false, false, false};
    bool m_done = false;
    SharedRecord m_record {0, {}, {}, 0};
};

} // namespace

bool token_has_bad_char(std::string_view token)
{
    for (unsigned char c : token) {
        if (is_ascii_alnum(c))
            continue;
        switch (c) {
        case '+': case '-': case '.': case '/': case '=': case '_': case '~':
            continue;
        default:
            return true;
        }
    }
    return false;
}

bool is_valid_user_id(std::string_view user_id)
{
    if (user_id.empty() || user_id.size() > USER_ID_MAX)
        return false;
    for (unsigned char c : user_id) {
        if (!is_ascii_alnum(c) && c != '_' && c != '-')
            return false;
    }
    return true;
}

namespace {

bool is_valid_token(std::string_view token)
{
    return token.size() >= TOKEN_MIN && token.size() <= TOKEN_MAX && !token_has_bad_char(token);
}

} // namespace

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id, std::string_view refresh_token)
{
    if (!is_valid_user_id(user_id) || !is_valid_token(refresh_token))
        return std::nullopt;
    return SharedRecord {RECORD_VERSION, std::string(user_id), std::string(refresh_token), now_millis()};
}

std::string SharedRecord::to_json() const
{
    std::string out = "{\"v\":";
    out += std::to_string(v);
    out += ",\"user_id\":";
    append_json_string(out, user_id);
    out += ",\"refresh_token\":";
    append_json_string(out, refresh_token);
    out += ",\"updated_at\":";
    out += std::to_string(updated_at);
    out += '}';
    return out;
}

std::optional<SharedRecord> parse_shared_record(std::string_view text)
{
    RecordReader reader;
    if (!nlohmann::json::sax_parse(text, &reader))
        return std::nullopt;
    auto record = reader.result();
    if (!record || record->v != RECORD_VERSION || !is_valid_user_id(record->user_id)
        || !is_valid_token(record->refresh_token))
        return std::nullopt;
    return record;
}

} // namespace shared_signin
