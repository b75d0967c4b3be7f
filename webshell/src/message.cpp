/*
 * Reads a page's message in one forward pass over its text. read_page_message walks the members of
 * the outer object and lets a Reader take each name and value: known text members are decoded into
 * their fields, and other values are only spanned. Of those spans, just the arguments are parsed
 * as JSON. The first error ends the reading with nothing, so a caller does not see a half-filled
 * message.
 */
#include "message.hpp"

#include <glib.h>

namespace webshell {

namespace {

// A cursor over the text, which it views without owning. m_at does not pass the end of m_text, and
// hex4's subtraction and the substr calls rely on that. A failed read leaves the cursor where it
// stopped, so the caller must give up rather than try another reading.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool at_end()
    {
        skip_space();
        return m_at == m_text.size();
    }
    // Takes `c` (after white space) when it comes next.
    bool take(char c)
    {
        skip_space();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // The end of the text gives '\0', which matches no character that a caller compares it with.
    char peek()
    {
        skip_space();
        return m_at < m_text.size() ? m_text[m_at] : '\0';
    }

    // A JSON string, its escapes decoded; nothing when it is malformed.
    std::optional<std::string> string()
    {
        if (!take('"'))
            return std::nullopt;
        std::string out;
        for (;;) {
            // Plain text is copied a run at a time. A run ends only at a quote, a backslash, a
            // control character or the end of the text, so it cannot cut a valid UTF-8 sequence in
            // two, and each run can be checked by itself.
            std::size_t run = m_at;
            while (m_at < m_text.size() && m_text[m_at] != '"' && m_text[m_at] != '\\' &&
                   static_cast<unsigned char>(m_text[m_at]) >= 0x20)
                ++m_at;
            // Text that is not UTF-8 makes the message malformed, as the JSON reader has it.
            if (!g_utf8_validate_len(m_text.data() + run, m_at - run, nullptr))
                return std::nullopt;
            out.append(m_text, run, m_at - run);
            if (m_at >= m_text.size() || static_cast<unsigned char>(m_text[m_at]) < 0x20)
                return std::nullopt;
            if (m_text[m_at++] == '"')
                return out;
            if (!escape(out))
                return std::nullopt;
        }
    }

    // Skips one JSON value, giving the text it spans; nothing when it is malformed as far as the
    // skip can tell (the JSON reader checks a span that is used).
    std::optional<std::string_view> value()
    {
        skip_space();
        const std::size_t start = m_at;
        if (peek() == '"') {
            if (!string())
                return std::nullopt;
            return m_text.substr(start, m_at - start);
        }
        // Brackets are counted without regard to their kind, and strings are taken whole so that
        // brackets inside them do not count. In [1,{"b":"]"}] the depth goes 1, 2, 1, 0 and the
        // span ends after the last bracket. A number or word ends before a comma or closing
        // bracket at depth 0, which is left for the caller.
        int depth = 0;
        while (m_at < m_text.size()) {
            char c = m_text[m_at];
            if (c == '"') {
                if (!string())
                    return std::nullopt;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    break;
                if (--depth == 0) {
                    ++m_at;
                    break;
                }
            } else if (c == ',' && depth == 0) {
                break;
            }
            ++m_at;
        }
        if (depth != 0 || m_at == start)
            return std::nullopt;
        return m_text.substr(start, m_at - start);
    }

private:
    void skip_space()
    {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }

    std::optional<unsigned> hex4()
    {
        if (m_text.size() - m_at < 4)
            return std::nullopt;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_text[m_at++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return value;
    }

    // One escape after its backslash. A lone surrogate is malformed, as the JSON reader has it.
    bool escape(std::string& out)
    {
        if (m_at >= m_text.size())
            return false;
        switch (m_text[m_at++]) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return false;
        }
        auto code = hex4();
        if (!code || (*code >= 0xDC00 && *code <= 0xDFFF))
            return false;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (m_text.substr(m_at, 2) != "\\u")
                return false;
            m_at += 2;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
                return false;
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        char utf8[6];
        out.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(*code), utf8)));
        return true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

std::optional<PageMessage> read_page_message(std::string_view text)
{
    Reader reader(text);
    PageMessage message;
    if (!reader.take('{'))
        return std::nullopt;
    if (!reader.take('}')) {
        do {
            // A name must follow each comma, so {"c":"x",} is malformed.
            auto name = reader.string();
            if (!name || !reader.take(':'))
                return std::nullopt;
            std::optional<std::string>* member = nullptr;
            if (name->size() == 1) {
                switch ((*name)[0]) {
                case 'k': member = &message.key; break;
                case 'd': member = &message.document; break;
                case 'u': member = &message.address; break;
                case 'c': member = &message.command; break;
                case 'b': member = &message.bytes; break;
                case 'x': member = &message.large; break;
                default: break;
                }
            }
            if (member) {
                // A later member of the same name replaces an earlier one, as in the JSON reader.
                if (reader.peek() == '"') {
                    *member = reader.string();
                    if (!*member)
                        return std::nullopt;
                    // In a do-while loop this goes on to the condition, so the comma after the
                    // value is still taken.
                    continue;
                }
                // Drops an earlier string of the same name: {"c":"x","c":null} ends with no
                // command. The value itself is skipped below.
                member->reset();
            }
            auto span = reader.value();
            if (!span)
                return std::nullopt;
            if (*name == "a") {
                if (*span == "{}") {
                    message.args = Json::object();
                    continue;
                }
                // Parsed with exceptions off, so bad arguments come back as a discarded value and
                // fail the whole message.
                Json args = Json::parse(*span, nullptr, false);
                if (args.is_discarded())
                    return std::nullopt;
                message.args = std::move(args);
            } else if (*name == "r") {
                // The member's presence is what counts; its value is spanned but not looked at.
                message.registration = true;
            }
        } while (reader.take(','));
        if (!reader.take('}'))
            return std::nullopt;
    }
    // Only white space may follow the closing brace; a second value makes the message malformed.
    if (!reader.at_end())
        return std::nullopt;
    return message;
}

} // namespace webshell
