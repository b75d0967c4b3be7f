#pragma once

// One native-command call from a page, as the framework hands it to the application's invoke
// handler. The page's promise is settled exactly once, from any thread.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "webshell/command_result.hpp"
#include "webshell/manifest.hpp"
#include "webshell/window.hpp"

namespace webshell {

class App;
struct ReplyChannel;

// The call's arguments: one JSON value (normally an object), or a raw byte body.
struct Bytes {
    std::string data;
};
using Payload = std::variant<Json, Bytes>;

class Invocation {
public:
    Invocation(App& app, std::string command, Payload payload, Window window,
               std::shared_ptr<const CallerPage> caller, std::shared_ptr<ReplyChannel> reply);
    Invocation(Invocation&&) noexcept = default;
    Invocation& operator=(Invocation&&) noexcept = default;
    Invocation(const Invocation&) = delete;
    Invocation& operator=(const Invocation&) = delete;
    ~Invocation() = default;

    const std::string& command() const { return m_command; }
    const Payload& payload() const { return m_payload; }
    // The calling window (its label and web view).
    const Window& window() const { return m_window; }
    // The page that sent the call, at its own address when it sent it: the page that the access
    // check judged. Commands that trust a page judge this, not what the window shows now.
    const CallerPage& caller() const { return *m_caller; }
    App& app() const { return *m_app; }

    // Settles the page's promise; later answers are ignored. Callable from any thread.
    void answer(const CommandResult& result) const;
    bool answered() const;

private:
    App* m_app;
    std::string m_command;
    Payload m_payload;
    Window m_window;
    // Shared with the window's record of the judged address: not copied per call.
    std::shared_ptr<const CallerPage> m_caller;
    std::shared_ptr<ReplyChannel> m_reply;
};

} // namespace webshell
