// The bridge script in a real WebKitGTK web view. Pages on the ecosystem's https hosts are served
// in-process: every https load goes to a proxy where nothing listens, fails at once, and its
// failure handler loads the page's HTML under the very address, so the document has the real
// origin, session storage and navigation. Frames of other origins come from a custom scheme.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <base/gobject.hpp>
#include <scripts/bridge_script.hpp>
#include <settings.hpp>

// WebKitUserScript is a boxed type and not a GObject, so g_object_ref and g_object_unref must not
// be used on it. With these traits base::GObjectPtr counts its references through WebKit's own
// functions.
template <>
struct base::RefTraits<WebKitUserScript> {
    static WebKitUserScript* ref(WebKitUserScript* script) { return webkit_user_script_ref(script); }
    static void unref(WebKitUserScript* script) { webkit_user_script_unref(script); }
};

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// This is a bare origin without a trailing slash, so it can be compared with event.origin and
// extended with a path.
const std::string APP = "https://" + std::string(settings::APP_HOST);
// The start address already has a query: the tests expect the bounce count to be appended to it
// with an ampersand.
const std::string PANEL(settings::PANEL_URL);
const std::string MAKER(settings::MAKER_DOMAIN);
const std::string PANEL_PATH = APP + "/app/dorvantel";
// Requests under this scheme reach serve_scheme. A frame can thus have any host name without a
// lookup and without the failing https path.
constexpr const char* FRAME_SCHEME = "tqtest";
// The session storage key of the guard's record, a JSON object with the count n and the time t in
// milliseconds.
constexpr const char* BOUNCE_KEY = "tulve.scope.bounce";

// Stands in for the framework's page API: records every command call and answers it as
// window.__plan says ("resolve" or "reject" with a value, "pending" until the test settles it,
// "throw" at once, "none" for no promise). It also records every message the page receives.
constexpr const char* STUB_SCRIPT = R"js(
(function () {
  var calls = [];
  window.__calls = calls;
  window.__plan = { tts_available: { kind: "resolve", value: true } };
  function invoke(command, args) {
    var plan = window.__plan[command] || { kind: "resolve", value: null };
    var call = { cmd: command, args: args };
    calls.push(call);
    if (plan.kind === "throw") throw new Error("refused at once");
    if (plan.kind === "none") return undefined;
    return new Promise(function (resolve, reject) {
      call.resolve = resolve;
      call.reject = reject;
      if (plan.kind === "resolve") resolve(plan.value);
      else if (plan.kind === "reject") reject(plan.value);
    });
  }
  window.__WEBSHELL__ = { core: { invoke: invoke } };
  window.__seen = [];
  window.addEventListener("message", function (event) {
    window.__seen.push({ data: event.data, origin: event.origin });
  });
})();
)js";

// A frame that asks for speech on load and tells its parent when a pong reaches it.
constexpr const char* FRAME_SCRIPT =
    "<script>window.addEventListener('message', function (e) {"
    " if (e.data && e.data.type === 'tulve.tts.pong')"
    " parent.postMessage({ frameGot: 'pong', origin: e.origin }, '*'); });"
    " parent.postMessage({ type: 'tulve.tts.ping' }, '*');</script>";

// The page has no script, so any navigation away from it comes from the injected scripts or from
// the test.
constexpr const char* PLAIN_PAGE = "<!doctype html><p>page</p>";

// What the in-process site serves and what it saw. It outlives every view (WebKit may still hold
// a context after a test ends), so it is a process-wide value, reset by each test.
struct Site {
    // Keyed by the full address, query included. An address without an entry gets the plain page.
    std::map<std::string, std::string> pages;
    std::vector<std::string> scheme_requests;
    // One entry for each committed page of the view, so a chain of bounces can be read back step
    // by step.
    std::vector<std::string> commits;
    // The time of the latest load event. BridgeTest::settle measures from here how long the view
    // has been quiet.
    Clock::time_point last_activity = Clock::now();

    // The reference points into the map or at the static page. It holds until that entry changes
    // or SITE is reset.
    const std::string& page(const std::string& uri) const
    {
        static const std::string plain = PLAIN_PAGE;
        auto found = pages.find(uri);
        return found == pages.end() ? plain : found->second;
    }
};
Site SITE;

void serve_scheme(WebKitURISchemeRequest* request, gpointer /*data*/)
{
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    SITE.scheme_requests.push_back(uri);
    SITE.last_activity = Clock::now();
    const std::string& html = SITE.page(uri);
    // The stream gets its own copy of the text and frees it with g_free. WebKit may read it after
    // this function returns, when the page table could already have changed.
    auto stream = base::GObjectPtr<GInputStream>::adopt(
        g_memory_input_stream_new_from_data(g_strdup(html.c_str()), static_cast<gssize>(html.size()), g_free));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(html.size()), "text/html");
}

// TRUE tells WebKit that the failure is handled, which keeps its error page away. Other schemes
// return FALSE, so a real failure there keeps its usual handling.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent /*event*/, gchar* uri, GError* /*error*/,
                        gpointer /*data*/)
{
    SITE.last_activity = Clock::now();
    if (!g_str_has_prefix(uri, "https://"))
        return FALSE;
    // The address is given twice: once as the address that the view reports and once as the base,
    // which relative links and the document's origin come from.
    webkit_web_view_load_alternate_html(view, SITE.page(uri).c_str(), uri, uri);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer /*data*/)
{
    SITE.last_activity = Clock::now();
    // A load passes through several events, but just the commit means that a new document has
    // replaced the old one. Counting the others would list a page more than once.
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        SITE.commits.emplace_back(uri ? uri : "");
    }
}

// Turns the default main context until `done` holds or the limit passes.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    // The iteration below blocks until some event arrives. Without this regular wake-up, a quiet
    // main context would sleep past the deadline and never look at the condition again.
    const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && Clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    // The source would otherwise stay in the default context and keep waking every later wait.
    g_source_remove(tick);
    // The condition is evaluated once more, so an event in the last turn still counts even when
    // the time is up.
    return done();
}

// Decides whether the injected script runs in the top frame alone or in every frame of the page.
enum class Frames { Top, All };

struct PageScripts {
    // Written into window.__TQ_PANEL_URL. With nullopt the global is not set at all, which differs
    // from an empty text.
    std::optional<std::string> panel_url = PANEL;
    // Runs ahead of everything else, so a test can replace or break a browser feature before the
    // bridge looks at it.
    std::string pre_script;
    Frames frames = Frames::Top;
    int bridge_copies = 1;
    std::string before_bridge; // after the API stand-in and the globals, right before the bridge
};

// Exactly one of text and error is meant to be read, and only after done is true. An empty error
// means that the script returned.
struct ScriptOutcome {
    bool done = false;
    std::string text;
    std::string error;
};

// GTK itself holds a reference to a toplevel window, so dropping one's own would not close it.
// Destroying the window does, and it also takes the web view out of it.
struct ToplevelDeleter {
    void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};

// Each test gets a fresh context, script manager and view. The usual order is serve for the pages,
// install for the scripts, open for the load, and then run to ask the page what happened. Scripts
// are injected at document start, so install has to come before the load that it should affect.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The site is shared by the whole process, so it is cleared before the new view can add
        // anything to it.
        SITE = Site {};
        // An ephemeral context keeps nothing on disk, so session storage and cache cannot carry a
        // bounce count from one test into the next.
        m_context = base::GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
        webkit_web_context_register_uri_scheme(m_context.get(), FRAME_SCHEME, serve_scheme, nullptr, nullptr);
        // An https page may not embed content that counts as insecure. Marked as secure, the
        // custom scheme can be loaded in frames of the https pages.
        webkit_security_manager_register_uri_scheme_as_secure(
            webkit_web_context_get_security_manager(m_context.get()), FRAME_SCHEME);
        // Every https request fails at this proxy, which is what triggers on_load_failed. No test
        // page depends on a network connection.
        WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", nullptr);
        webkit_website_data_manager_set_network_proxy_settings(
            webkit_web_context_get_website_data_manager(m_context.get()), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);

        m_content = base::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
        // A new widget has a floating reference, and ref_sink turns it into one that m_view owns
        // besides the container's. The context and the script manager are construct-only
        // properties, so they have to be given here.
        m_view = base::GObjectPtr<WebKitWebView>::ref_sink(WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "user-content-manager", m_content.get(), nullptr)));
        // An offscreen window gives the view a realized parent, so it lays out and runs pages
        // without showing anything on a display.
        m_window.reset(gtk_offscreen_window_new());
        gtk_container_add(GTK_CONTAINER(m_window.get()), GTK_WIDGET(m_view.get()));
        gtk_widget_show_all(m_window.get());
        g_signal_connect(m_view.get(), "load-failed", G_CALLBACK(on_load_failed), nullptr);
        g_signal_connect(m_view.get(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
    }

    void TearDown() override
    {
        // The handlers go first. A late event of this view would otherwise write into SITE while
        // the next test is using it.
        g_signal_handlers_disconnect_by_func(m_view.get(), reinterpret_cast<gpointer>(on_load_failed), nullptr);
        g_signal_handlers_disconnect_by_func(m_view.get(), reinterpret_cast<gpointer>(on_load_changed), nullptr);
        webkit_web_view_stop_loading(m_view.get());
        // Destroying the window removes the view from its container, and after that m_view drops
        // the reference that it kept itself.
        m_window.reset();
        m_view.reset();
    }

    // The page scripts, in the order the shell injects them: the framework's API (here the stub),
    // the window's globals, then the bridge script.
    void install(const PageScripts& scripts = {})
    {
        std::string text = scripts.pre_script + STUB_SCRIPT;
        // Dumping the address as JSON yields a valid JavaScript string literal, with quotes and
        // backslashes escaped.
        if (scripts.panel_url)
            text += "window.__TQ_PANEL_URL=" + Json(*scripts.panel_url).dump() + ";\n";
        text += scripts.before_bridge;
        for (int i = 0; i < scripts.bridge_copies; ++i)
            text += std::string(scripts::BRIDGE_SCRIPT) + "\n";
        // A second install replaces the first. Without this the old scripts would run as well, and
        // the page would have two bridges.
        webkit_user_content_manager_remove_all_scripts(m_content.get());
        auto script = base::GObjectPtr<WebKitUserScript>::adopt(webkit_user_script_new(
            text.c_str(),
            scripts.frames == Frames::Top ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(m_content.get(), script.get());
    }

    // Has to be called before the page is opened, since the text is read when the load reaches the
    // handlers.
    static void serve(const std::string& uri, const std::string& html) { SITE.pages[uri] = html; }

    // Opens the address and waits until the view has been still for a while, bounces included.
    void open(const std::string& uri)
    {
        // The call returns before anything is loaded, so the waiting in settle is needed before
        // the page can be examined.
        webkit_web_view_load_uri(m_view.get(), uri.c_str());
        settle();
    }

    void settle()
    {
        // A navigation that a script has just asked for may not have started yet.
        SITE.last_activity = Clock::now();
        // The view counts as still when it is not loading and no load event has come for more than
        // 600 ms. Every step of a bounce chain restarts that time, so the pause between two loads
        // is not taken for the end. After 20 s the wait gives up.
        const bool still = spin_until(
            [this] { return !webkit_web_view_is_loading(m_view.get()) && Clock::now() - SITE.last_activity > 600ms; },
            20s);
        // ASSERT leaves just this function, so the calling test goes on and may report further
        // failures.
        ASSERT_TRUE(still) << "the view never came to rest";
    }

    // WebKit gives null before the first load, which becomes an empty text here.
    std::string uri() const
    {
        const char* current = webkit_web_view_get_uri(m_view.get());
        return current ? current : "";
    }

    // Runs an async function body in the page's world, with `input` holding the given JSON and
    // `sleep(ms)` at hand, and gives back the JSON of what it returns.
    Json run(const std::string& body, const Json& input = nullptr)
    {
        // The body sits inside an async function, so it can use both await and return. A body
        // without a return gives undefined, which JSON.stringify would not turn into text, so null
        // is sent instead.
        const std::string wrapped = "const input = JSON.parse(inputText);\n"
                                    "const sleep = (ms) => new Promise((done) => setTimeout(done, ms));\n"
                                    "const value = await (async () => {\n" + body + "\n})();\n"
                                    "return JSON.stringify(value === undefined ? null : value);";
        // The input travels as one JSON text under a single name. That avoids mapping nested JSON
        // to GVariant types, and the text is parsed again in the page.
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&arguments, "{sv}", "inputText", g_variant_new_string(input.dump().c_str()));
        // The outcome outlives this call if the script never ends, so the callback owns a share.
        auto outcome = std::make_shared<ScriptOutcome>();
        webkit_web_view_call_async_javascript_function(
            m_view.get(), wrapped.c_str(), -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // The heap copy of the shared pointer was made for this callback, which runs once
                // and frees it on return. If the wait has timed out by then, this is the last
                // share and the outcome goes with it.
                std::unique_ptr<std::shared_ptr<ScriptOutcome>> owned(static_cast<std::shared_ptr<ScriptOutcome>*>(data));
                ScriptOutcome& out = **owned;
                GError* error = nullptr;
                auto value = base::GObjectPtr<JSCValue>::adopt(
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
                // An error here means that the script threw or its promise was rejected. There is
                // no value to read in that case.
                if (error) {
                    out.error = error->message;
                    g_error_free(error);
                } else {
                    base::GCharPtr text(jsc_value_to_string(value.get()));
                    out.text = text ? text.get() : "";
                }
                // Set last, because spin_until stops on it and the caller then reads text and
                // error.
                out.done = true;
            },
            new std::shared_ptr<ScriptOutcome>(outcome));
        // Both failure paths report the cause and return a JSON null, so the test continues and
        // its own comparison usually fails as well.
        if (!spin_until([&] { return outcome->done; }, 20s)) {
            ADD_FAILURE() << "the script did not finish";
            return nullptr;
        }
        if (!outcome->error.empty()) {
            ADD_FAILURE() << "the script failed: " << outcome->error;
            return nullptr;
        }
        // Exceptions are switched off, so a text that is not JSON gives a discarded value and a
        // failed comparison instead of ending the test with a throw.
        return Json::parse(outcome->text, nullptr, false);
    }

    // The command names that the bridge has called so far.
    Json commands() { return run("return window.__calls.map((call) => call.cmd);"); }

    // How many pongs this page itself received.
    Json own_pongs()
    {
        // A message without data or of another type is passed over, because the page also sees the
        // requests that it posted to itself.
        return run("return window.__seen.filter((m) => m.data && m.data.type === 'tulve.tts.pong').length;");
    }

    // Members are destroyed in reverse order, so the context outlives the script manager and the
    // view that were made with it.
    base::GObjectPtr<WebKitWebContext> m_context;
    base::GObjectPtr<WebKitUserContentManager> m_content;
    base::GObjectPtr<WebKitWebView> m_view;
    std::unique_ptr<GtkWidget, ToplevelDeleter> m_window;
};

// ---- The scope guard's decision -----------------------------------------------------------------

struct ScopeCase {
    // One question to the guard's decision function: the start address, the current address and
    // the referrer. An empty expected text means that the page stays where it is.
    const char* name;
    std::string start;
    std::string here;
    std::string referrer;
    std::string expected;
};

TEST_F(BridgeTest, ScopeTargetDecidesFromStartHereAndReferrer)
{
    const std::string other_host = "https://" + std::string(settings::SECOND_HOST);
    // A launcher page of the start's own origin leads back to the start, unless its query has a
    // key such as next or ticket. Another panel bounces just when the referrer is a launcher page
    // of the same origin. Paths are compared by whole segments, so a name that merely begins like
    // the own panel counts as another one.
    const std::vector<ScopeCase> cases = {
        {"launcher root gives the start", PANEL, APP + "/", "", PANEL},
        {"host without a path is the root", PANEL, APP, "", PANEL},
        {"index.html", PANEL, APP + "/index.html", "", PANEL},
        {"index.htm", PANEL, APP + "/index.htm", "", PANEL},
        {"home", PANEL, APP + "/home", "", PANEL},
        {"launcher paths are case-sensitive", PANEL, APP + "/Home", "", ""},
        {"home with a trailing slash is not the launcher", PANEL, APP + "/home/", "", ""},
        {"own panel", PANEL, PANEL_PATH, "", ""},
        {"inside the own panel", PANEL, PANEL_PATH + "/settings", "", ""},
        {"own panel reached from the launcher stays", PANEL, PANEL_PATH + "/x", APP + "/", ""},
        {"next keeps a launcher page", PANEL, APP + "/?next=/app/x", "", ""},
        {"a key without a value counts", PANEL, APP + "/?ticket", "", ""},
        {"tulve_sso keeps it", PANEL, APP + "/home?a=1&tulve_sso=1", "", ""},
        {"login keeps it", PANEL, APP + "/?login=1", "", ""},
        {"an unrelated key does not", PANEL, APP + "/?nextx=1", "", PANEL},
        {"another panel from the launcher", PANEL, APP + "/app/other", APP + "/", PANEL},
        {"another panel from the launcher's home", PANEL, APP + "/app/other", APP + "/home?x=1", PANEL},
        {"another panel from another panel", PANEL, APP + "/app/other", APP + "/app/third", ""},
        {"another panel from another host's root", PANEL, APP + "/app/other", other_host + "/", ""},
        {"another panel without a referrer", PANEL, APP + "/app/other", "", ""},
        {"a referrer that does not parse", PANEL, APP + "/app/other", "not an address", ""},
        {"a panel that only starts like the own one", PANEL, PANEL_PATH + "x", APP + "/", PANEL},
        {"another host", PANEL, other_host + "/", "", ""},
        {"another scheme", PANEL, "http://" + std::string(settings::APP_HOST) + "/", "", ""},
        {"another port", PANEL, APP + ":8443/", "", ""},
        {"the default port is the same origin", PANEL, APP + ":443/", "", PANEL},
        {"a start outside /app/ never bounces", APP + "/dorvantel", APP + "/", "", ""},
        {"a start of /app/ alone never bounces", APP + "/app/", APP + "/", "", ""},
        {"the browser panel never bounces", APP + "/app/browser", APP + "/", "", ""},
        {"nor anything under it", APP + "/app/browser/tab?x=1", APP + "/", "", ""},
        {"a start that does not parse", "app/dorvantel", APP + "/", "", ""},
        {"a here that does not parse", PANEL, "/", "", ""},
        {"the start as the parser writes it", "HTTPS://" + std::string(settings::APP_HOST) + ":443/app/dorvantel",
         APP + "/", "", PANEL_PATH},
    };
    install();
    open(PANEL);
    // All rows go to the page in one call. The function is asked directly, so no navigation takes
    // place and the referrer can be any text.
    Json rows = Json::array();
    for (const ScopeCase& c : cases)
        rows.push_back({c.start, c.here, c.referrer});
    Json answers = run("return input.map((row) => window.__tqScopeTarget(row[0], row[1], row[2]));", rows);
    // Comparing the sizes first keeps the index below within the answers.
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(answers[i], cases[i].expected) << cases[i].name;
    EXPECT_EQ(uri(), PANEL) << "the start address itself must not bounce";
}

// ---- The scope guard acting on page loads -------------------------------------------------------

TEST_F(BridgeTest, StartThatLeadsToTheLauncherBouncesThreeTimesThenStays)
{
    // The start page sends itself to the launcher at once, which without a limit would be an
    // endless loop with the guard.
    serve(PANEL, "<script>location.replace('/');</script>");
    install();
    open(PANEL);
    // The first pair is the start and its own redirect. Each of the three bounces adds another
    // pair, which makes eight commits, and the fourth arrival at the launcher stays.
    const std::vector<std::string> expected = {PANEL, APP + "/", PANEL, APP + "/", PANEL, APP + "/", PANEL, APP + "/"};
    EXPECT_EQ(SITE.commits, expected);
    EXPECT_EQ(uri(), APP + "/");
    Json stored = run("return sessionStorage.getItem(input);", BOUNCE_KEY);
    ASSERT_TRUE(stored.is_string());
    // rfind with position 0 tests the beginning of the text. The time after t differs from run to
    // run, so it is left out of the comparison.
    EXPECT_EQ(stored.get<std::string>().rfind("{\"n\":3,\"t\":", 0), 0U) << stored;
}

// One stored record and what a visit to the launcher makes of it: the address where the view ends
// and the count found afterwards.
struct StoredCase {
    const char* name;
    Json seed; // {"n", "age"} for a record written so many ms ago, {"raw"} for a stored text, null for none
    std::string expected_uri;
    Json expected_n; // the stored count afterwards, null when the stored text is not a record
};

TEST_F(BridgeTest, StoredBounceRecordDecidesTheCount)
{
    // With the count at 3 a record 1 s old stops the bounce, while one 16 s old is treated as
    // expired and counting restarts at 1. The text "5" is no number and counts as 0, so the next
    // count is 1. For a stored text that is not JSON the count moves into the address, and the
    // text stays as it was.
    const std::vector<StoredCase> cases = {
        {"no record: first bounce", nullptr, PANEL, 1},
        {"two recent bounces: a third", {{"n", 2}, {"age", 1000}}, PANEL, 3},
        {"three recent bounces: stays", {{"n", 3}, {"age", 1000}}, APP + "/", 3},
        {"three bounces 16 s ago: counting starts again", {{"n", 3}, {"age", 16000}}, PANEL, 1},
        {"a count that is not a number is 0", {{"n", "5"}, {"age", 1000}}, PANEL, 1},
        {"a stored text that is not JSON falls back to tqb", {{"raw", "not json"}}, PANEL + "&tqb=1", nullptr},
    };
    install();
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A page inside the own panel does not bounce and shares the origin with the launcher, so
        // the record can be written here and is seen there.
        open(PANEL_PATH + "/start");
        // The age is turned into a time with the page's own clock, the same one that Date.now()
        // gives to other scripts of the page.
        run(R"js(
            if (input.seed === null) sessionStorage.removeItem(input.key);
            else if ("raw" in input.seed) sessionStorage.setItem(input.key, input.seed.raw);
            else sessionStorage.setItem(input.key, JSON.stringify({ n: input.seed.n, t: Date.now() - input.seed.age }));
        )js",
            {{"seed", c.seed}, {"key", BOUNCE_KEY}});
        // The page navigates itself, so the view keeps its session storage, and the launcher page
        // finds the seeded record.
        run("location.href = input;", APP + "/");
        settle();
        EXPECT_EQ(uri(), c.expected_uri);
        // A text that does not parse gives null, which is what expected_n has for the row with the
        // unreadable record.
        Json n = run("try { return JSON.parse(sessionStorage.getItem(input)).n; } catch (e) { return null; }", BOUNCE_KEY);
        EXPECT_EQ(n, c.expected_n);
    }
}

TEST_F(BridgeTest, WithoutSessionStorageTheCountTravelsInTheAddress)
{
    // In the address the limit is two: tqb=1 becomes tqb=2 on the next bounce, while a page that
    // already has 2 or 7 stays. The value x counts as no bounce yet, and xtqb is a different key,
    // so both give tqb=1.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {APP + "/", PANEL + "&tqb=1"},
        {APP + "/?tqb=1", PANEL + "&tqb=2"},
        {APP + "/home?tqb=2", APP + "/home?tqb=2"},
        {APP + "/?a=1&tqb=7", APP + "/?a=1&tqb=7"},
        {APP + "/?tqb=x", PANEL + "&tqb=1"},
        {APP + "/?xtqb=5", PANEL + "&tqb=1"},
    };
    PageScripts scripts;
    // Reading the property throws, as a browser does when storage is refused. It is the access
    // itself that fails here and not a later getItem.
    scripts.pre_script = "Object.defineProperty(window, 'sessionStorage', { configurable: true,"
                         " get: function () { throw new DOMException('refused', 'SecurityError'); } });\n";
    install(scripts);
    for (const auto& [here, expected] : cases) {
        SCOPED_TRACE(here);
        open(here);
        EXPECT_EQ(uri(), expected);
    }
}

TEST_F(BridgeTest, GuardActsOnlyInTheTopFrameAndWithAPanelAddress)
{
    // Without a panel address the guard has nowhere to go, so the launcher page has to stay.
    PageScripts no_panel;
    no_panel.panel_url = std::nullopt;
    install(no_panel);
    open(APP + "/");
    EXPECT_EQ(uri(), APP + "/") << "no panel address";

    // The panel address is still nullopt, so install does not overwrite the number that this
    // script sets.
    no_panel.pre_script = "window.__TQ_PANEL_URL = 5;\n";
    install(no_panel);
    open(APP + "/home");
    EXPECT_EQ(uri(), APP + "/home") << "a panel address that is not a string";

    // A frame on the launcher page of its own start's origin stays; the same page on top bounces.
    const std::string frame_origin = std::string(FRAME_SCHEME) + "://" + std::string(settings::APP_HOST);
    PageScripts in_frames;
    // The start lies under the custom scheme, so the frame's page is a launcher page of the
    // start's own origin. The https page around it has another origin and is left alone.
    in_frames.panel_url = frame_origin + "/app/dorvantel";
    in_frames.frames = Frames::All;
    install(in_frames);
    serve(PANEL_PATH + "/host", "<iframe src='" + frame_origin + "/'></iframe>");
    open(PANEL_PATH + "/host");
    // A bounce inside the frame would have caused a second request to the scheme handler.
    EXPECT_EQ(SITE.scheme_requests, std::vector<std::string> {frame_origin + "/"});

    SITE.scheme_requests.clear();
    open(frame_origin + "/");
    // The first request is the launcher page, the second one the start that the guard went to.
    // ASSERT protects the index that follows.
    ASSERT_EQ(SITE.scheme_requests.size(), 2U);
    // Just the beginning is compared, so a count appended to the address would be accepted too.
    EXPECT_EQ(SITE.scheme_requests[1].rfind(frame_origin + "/app/dorvantel", 0), 0U) << SITE.scheme_requests[1];
}

TEST_F(BridgeTest, AFailingPartDoesNotStopTheNext)
{
    // The speech bridge throws on its first step; the scope guard must still act.
    PageScripts scripts;
    // Any read of this flag throws, which makes the speech part fail before it has set up
    // anything.
    scripts.pre_script = "Object.defineProperty(window, '__TULVE_DESKTOP_BRIDGE_INSTALLED__',"
                         " { get: function () { throw new Error('refused'); } });\n";
    install(scripts);
    open(APP + "/");
    EXPECT_EQ(uri(), PANEL);
    // Both globals belong to the guard, so their presence shows that its part ran through to the
    // end.
    EXPECT_EQ(run("return [typeof window.__tqScopeTarget, window.__TQ_SCOPE_GUARD__];"), Json({"function", true}));
}

// ---- The speech bridge ----------------------------------------------------------------------------

TEST_F(BridgeTest, ProbeRunsOncePerPageAndAPendingProbeAnswersFalse)
{
    // The test holds the probe open, settles it by hand and then reloads, so the three phases of
    // one page can be told apart.
    install();
    open(PANEL);
    EXPECT_EQ(run("return window.__TULVE_DESKTOP__;"), true);
    // The plan is changed before the first message, because the probe starts with the first ping
    // or speak and reads its plan at that moment.
    run(R"js(
        window.__plan.tts_available = { kind: "pending" };
        window.postMessage({ type: "tulve.tts.stop" }, "*");
        window.postMessage({ type: "tulve.tts.ping" }, "*");
        window.postMessage({ type: "tulve.tts.speak", text: "dropped" }, "*");
        await sleep(150);
    )js");
    EXPECT_EQ(commands(), Json({"tts_available"})) << "a stop starts no probe; a speak during the probe is dropped";
    EXPECT_EQ(own_pongs(), 0);

    // The recorded call carries its own resolve function, so the test decides when the probe ends.
    run("window.__calls[0].resolve(true); await sleep(100);");
    EXPECT_EQ(own_pongs(), 1) << "the pending ping is answered once the probe finds speech";

    run(R"js(
        window.postMessage({ type: "tulve.tts.speak", text: "spoken" }, "*");
        window.postMessage({ type: "tulve.tts.stop" }, "*");
        window.postMessage({ type: "tulve.tts.ping" }, "*");
        window.postMessage({ type: "tulve.tts.other" }, "*");
        await sleep(150);
    )js");
    // The list still has a single tts_available, so the second ping was answered from the known
    // result. The message of an unknown type caused no call.
    EXPECT_EQ(commands(), Json({"tts_available", "tts_speak", "tts_stop"}));
    // The message named neither a language nor a rate, so these are the defaults that the bridge
    // fills in.
    EXPECT_EQ(run("return window.__calls[1].args;"), Json({{"text", "spoken"}, {"lang", "fa-IR"}, {"rate", 1}}));
    EXPECT_EQ(own_pongs(), 2);

    // A reload is a new page that probes again.
    open(PANEL);
    run("window.postMessage({ type: 'tulve.tts.ping' }, '*'); await sleep(100);");
    EXPECT_EQ(commands(), Json({"tts_available"}));
    EXPECT_EQ(own_pongs(), 1);
}

struct AvailabilityCase {
    const char* name;
    std::string setup;
    bool available;
};

TEST_F(BridgeTest, AvailabilityAnswerDecidesEverything)
{
    // Any truthy answer counts as available. Every kind of failure, from a rejected promise to an
    // absent API, has to end as not available and must not throw in the page.
    const std::vector<AvailabilityCase> cases = {
        {"answer true", "window.__plan.tts_available = { kind: 'resolve', value: true };", true},
        {"a truthy answer", "window.__plan.tts_available = { kind: 'resolve', value: 'yes' };", true},
        {"answer false", "window.__plan.tts_available = { kind: 'resolve', value: false };", false},
        {"a rejected call", "window.__plan.tts_available = { kind: 'reject', value: 'no' };", false},
        {"a call that throws at once", "window.__plan.tts_available = { kind: 'throw' };", false},
        {"a call that gives no promise", "window.__plan.tts_available = { kind: 'none' };", false},
        {"no page API", "delete window.__WEBSHELL__;", false},
    };
    install();
    for (const AvailabilityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is kept for the life of a page, so each row needs a new one.
        open(PANEL);
        // The ping goes first and gets 100 ms, so the probe has ended before speak and stop
        // arrive. A speak during the probe would be dropped in either case and prove nothing.
        Json outcome = run(c.setup + R"js(
            window.postMessage({ type: "tulve.tts.ping" }, "*");
            await sleep(100);
            window.postMessage({ type: "tulve.tts.speak", text: "hi" }, "*");
            window.postMessage({ type: "tulve.tts.stop" }, "*");
            await sleep(100);
            return {
                spoke: window.__calls.some((call) => call.cmd === "tts_speak"),
                stopped: window.__calls.some((call) => call.cmd === "tts_stop"),
                pongs: window.__seen.filter((m) => m.data.type === "tulve.tts.pong").length,
            };
        )js");
        // One boolean settles all three results: speaking, stopping and the single pong go
        // together or not at all.
        EXPECT_EQ(outcome, Json({{"spoke", c.available}, {"stopped", c.available}, {"pongs", c.available ? 1 : 0}}));
    }
}

TEST_F(BridgeTest, SpeakMessageIsShapedBeforeItIsSent)
{
    const std::string emoji = "\xF0\x9F\x98\x80"; // two UTF-16 units
    auto a = [](int n) { return std::string(static_cast<std::size_t>(n), 'a'); };
    struct Row {
        Json message;
        Json expected; // the tts_speak arguments, or null when nothing is sent
    };
    // The text is cut to 400 units first and trimmed after that: a blank, 399 times a and 100
    // times b become 399 times a, where trimming first would have let one b in. A rate is kept
    // when it is a number such as 0.5 or 2, while 0, -1, 2.5 and the text "1.5" become 1. An empty
    // language is kept, but one that is not a text becomes fa-IR.
    const std::vector<Row> rows = {
        {{{"text", " " + a(399) + std::string(100, 'b')}}, {{"text", a(399)}, {"lang", "fa-IR"}, {"rate", 1}}},
        {{{"text", a(500)}}, {{"text", a(400)}, {"lang", "fa-IR"}, {"rate", 1}}},
        {{{"text", "  hi \n"}, {"lang", ""}}, {{"text", "hi"}, {"lang", ""}, {"rate", 1}}},
        {{{"text", " \t\n "}}, nullptr},
        {{{"text", 5}}, nullptr},
        {{{"lang", "en"}}, nullptr},
        {{{"text", "x"}, {"rate", 0}}, {{"text", "x"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {{{"text", "x"}, {"rate", 2.5}}, {{"text", "x"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {{{"text", "x"}, {"rate", "1.5"}}, {{"text", "x"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {{{"text", "x"}, {"rate", -1}}, {{"text", "x"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {{{"text", "x"}, {"rate", 2}}, {{"text", "x"}, {"lang", "fa-IR"}, {"rate", 2}}},
        {{{"text", "x"}, {"rate", 0.5}, {"lang", "en-US"}}, {{"text", "x"}, {"lang", "en-US"}, {"rate", 0.5}}},
        {{{"text", "x"}, {"lang", 7}}, {{"text", "x"}, {"lang", "fa-IR"}, {"rate", 1}}},
        // A cut through a surrogate pair drops the lone half; a pair that fits stays whole.
        {{{"text", a(399) + emoji + "zz"}}, {{"text", a(399)}, {"lang", "fa-IR"}, {"rate", 1}}},
        {{{"text", a(398) + emoji + "zz"}}, {{"text", a(398) + emoji}, {"lang", "fa-IR"}, {"rate", 1}}},
    };
    install();
    open(PANEL);
    // The probe has to be finished before the rows start, or the first speak would be lost.
    run("window.postMessage({ type: 'tulve.tts.ping' }, '*'); await sleep(100);");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message.dump());
        Json message = row.message;
        message["type"] = "tulve.tts.speak";
        // Only calls made after the message are looked at. Nothing gives null and a single
        // tts_speak gives its arguments. Anything else returns the whole list, so that a failure
        // shows what was sent.
        Json sent = run(R"js(
            const before = window.__calls.length;
            window.postMessage(input, "*");
            await sleep(60);
            const after = window.__calls.slice(before);
            return after.length === 0 ? null : after.length === 1 && after[0].cmd === "tts_speak" ? after[0].args : after;
        )js",
                        message);
        EXPECT_EQ(sent, row.expected);
    }
}

// One frame that asks for speech, and whether its origin should be listened to.
struct OriginCase {
    const char* name;
    std::string frame; // the frame's address, or "sandbox" for a sandboxed frame with an opaque origin
    bool trusted;
};

TEST_F(BridgeTest, MessagesCountOnlyFromTrustedOrigins)
{
    const std::string scheme = std::string(FRAME_SCHEME) + "://";
    // The comparison must respect label borders: player. before the domain is accepted, while evil
    // glued to it or a further name after it is not. Local hosts count on any port.
    const std::vector<OriginCase> cases = {
        {"a subdomain of the maker's domain", scheme + "player." + MAKER + "/frame", true},
        {"the maker's domain itself", scheme + MAKER + "/frame", true},
        {"localhost on any port", scheme + "localhost:8080/frame", true},
        {"127.0.0.1", scheme + "127.0.0.1/frame", true},
        {"a name that only ends like the domain", scheme + "evil" + MAKER + "/frame", false},
        {"the domain inside another name", scheme + MAKER + ".evil.example/frame", false},
        {"another site", scheme + "evil.example/frame", false},
        {"an opaque origin", "sandbox", false},
    };
    install();
    int page = 0;
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own address, so a page cannot come from what an earlier row has loaded.
        const std::string host = PANEL_PATH + "/frames/" + std::to_string(page++);
        if (c.frame == "sandbox") {
            // Scripts are allowed but the same origin is not, which gives the frame an opaque
            // origin. FRAME_SCRIPT stands inside a double-quoted attribute here, so it must keep
            // to single quotes.
            serve(host, std::string("<iframe sandbox='allow-scripts' srcdoc=\"") + FRAME_SCRIPT + "\"></iframe>");
        } else {
            serve(c.frame, FRAME_SCRIPT);
            serve(host, "<iframe src='" + c.frame + "'></iframe>");
        }
        open(host);
        // The scripts are injected into the top frame alone, so the frame can get a pong from
        // nowhere but the bridge of the page around it.
        Json outcome = run(R"js(
            await sleep(150);
            return {
                probed: window.__calls.length > 0,
                frame: window.__seen.filter((m) => m.data.frameGot === "pong").map((m) => m.data.origin),
                top: window.__seen.filter((m) => m.data.type === "tulve.tts.pong").length,
            };
        )js");
        EXPECT_EQ(outcome["probed"], c.trusted);
        // The pong goes to the asking frame alone, addressed to its origin.
        EXPECT_EQ(outcome["frame"], c.trusted ? Json({APP}) : Json::array());
        // The page around the frame did not ask, so it must not see a pong itself.
        EXPECT_EQ(outcome["top"], 0);
    }
}

TEST_F(BridgeTest, BridgeInjectedTwiceAnswersOnce)
{
    PageScripts twice;
    // Both copies run in the same document, so the second one has to notice the first. Otherwise a
    // ping would cause two probes and two pongs.
    twice.bridge_copies = 2;
    install(twice);
    open(PANEL);
    run("window.postMessage({ type: 'tulve.tts.ping' }, '*'); await sleep(150);");
    EXPECT_EQ(commands(), Json({"tts_available"}));
    EXPECT_EQ(own_pongs(), 1);
}

// ---- The catalogue install bridge -----------------------------------------------------------------

const std::string CATALOGUE = APP + "/app/kavsen-desktop";
// The last part of the path is what the tests expect as the file name in tulve_kavsen_begin.
const std::string PACKAGE = APP + "/dl/TulveViewer-1.4.2.AppImage";

// Stands in for the page's fetch (the bridge takes it before any page script runs): the body is a
// real ReadableStream of window.__fetchPlan.pieces (sizes; byte i of the body is tqByte(i)), one
// piece per read after `delay` ms, or held until window.__release() when `hold` is set; an abort
// of the request's signal errors the stream as the engine's fetch does. It also records every
// reply of the bridge, with the time it arrived, and offers __install(request) to post a request
// and wait for its last state.
constexpr const char* CATALOGUE_STUB = R"js(
(function () {
  window.tqByte = function (i) { return (i * 131 + (i >>> 8)) & 255; };
  function bytes(from, n) {
    var out = new Uint8Array(n);
    for (var i = 0; i < n; i++) out[i] = window.tqByte(from + i);
    return out;
  }
  window.__fetches = [];
  window.__fetchPlan = { status: 200, length: "auto", pieces: [1000], delay: 0, hold: false, fail: null };
  window.fetch = function (url, options) {
    var plan = window.__fetchPlan;
    var record = { url: String(url), credentials: options && options.credentials,
                   signal: !!(options && options.signal), aborted: false, reads: 0 };
    window.__fetches.push(record);
    if (plan.fail) return Promise.reject(new TypeError(plan.fail));
    var index = 0, offset = 0, controllerOf = null;
    var stream = new ReadableStream({
      start: function (controller) { controllerOf = controller; },
      pull: function (controller) {
        if (record.aborted) return;
        if (index >= plan.pieces.length) { controller.close(); return; }
        var n = plan.pieces[index++];
        var piece = bytes(offset, n);
        offset += n;
        var ready = plan.hold ? new Promise(function (done) { window.__release = done; })
                              : new Promise(function (done) { setTimeout(done, plan.delay); });
        return ready.then(function () {
          if (record.aborted) return;
          record.reads++;
          controller.enqueue(piece);
        });
      }
    }, { highWaterMark: 0 });
    if (options && options.signal) {
      options.signal.addEventListener("abort", function () {
        record.aborted = true;
        controllerOf.error(new DOMException("The operation was aborted.", "AbortError"));
      });
    }
    var total = plan.pieces.reduce(function (a, b) { return a + b; }, 0);
    var headers = {};
    if (plan.length === "auto") headers["Content-Length"] = String(total);
    else if (plan.length !== null) headers["Content-Length"] = String(plan.length);
    return Promise.resolve(new Response(plan.status === 204 ? null : stream, { status: plan.status, headers: headers }));
  };
  window.__replies = [];
  window.addEventListener("message", function (event) {
    var data = event.data;
    if (data && data.tulveKavsenReply !== undefined)
      window.__replies.push({ data: data, origin: event.origin, first: Object.keys(data)[0], t: Date.now() });
  });
  // Posts an install request and waits for its last state (or `limit` ms); gives the replies for
  // its key and the calls made meanwhile, with chunk texts replaced by their lengths.
  window.__install = async function (request, limit) {
    var before = window.__calls.length;
    var seen = window.__replies.length;
    request.tulveKavsen = 1;
    request.op = "install";
    window.postMessage(request, "*");
    var end = Date.now() + (limit || 8000);
    var last = function () {
      return window.__replies.slice(seen).some(function (r) {
        return r.data.op === "state" && ["installed", "failed", "cancelled"].indexOf(r.data.state) !== -1;
      });
    };
    while (!last() && Date.now() < end) await new Promise(function (done) { setTimeout(done, 10); });
    await new Promise(function (done) { setTimeout(done, 30); });
    return {
      replies: window.__replies.slice(seen).map(function (r) { return r.data; }),
      calls: window.__calls.slice(before).map(function (c) {
        return c.cmd === "tulve_kavsen_chunk" ? { cmd: c.cmd, length: c.args.data.length } : { cmd: c.cmd, args: c.args };
      }),
    };
  };
})();
)js";

// The plan of the stand-in native side for a whole install that succeeds.
constexpr const char* INSTALL_PLAN = R"js(
  window.__plan.tulve_kavsen_begin = { kind: "resolve", value: "/tmp/tulve-kavsen/x" };
  window.__plan.tulve_kavsen_chunk = { kind: "resolve", value: 1 };
  window.__plan.tulve_kavsen_install = { kind: "resolve", value: { exit: 0, path: "/home/u/Applications/x" } };
)js";

// The base64 text of the body's first `size` bytes, by GLib.
std::string expected_base64(std::size_t size)
{
    std::string raw(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        raw[i] = static_cast<char>((i * 131 + (i >> 8)) & 255);
    base::GCharPtr text(g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size()));
    return text.get();
}

// Every started group of three bytes gives four characters. For example, 1 byte gives 4 and
// 2100000 bytes give 2800000.
std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

class CatalogueTest : public BridgeTest {
protected:
    void open_catalogue(const std::string& extra_pre = "")
    {
        PageScripts scripts;
        scripts.pre_script = extra_pre + CATALOGUE_STUB;
        install(scripts);
        open(CATALOGUE);
        // The plan is a global of the page, so it can be filled in after the load and is gone with
        // the next one.
        run(INSTALL_PLAN);
    }

    // Installs with the fetch plan given and gives {replies, calls}.
    Json install_with(const Json& plan, const Json& request, int limit_ms = 8000)
    {
        // The given members are laid over the current plan. Members that are not named keep the
        // value of an earlier install on the same page, not the default.
        return run("Object.assign(window.__fetchPlan, input.plan); return await window.__install(input.request, input.limit);",
                   {{"plan", plan}, {"request", request}, {"limit", limit_ms}});
    }

    static Json states(const Json& outcome)
    {
        Json out = Json::array();
        for (const Json& r : outcome["replies"])
            if (r["op"] == "state")
                out.push_back(r["state"]);
        return out;
    }

    static Json command_names(const Json& outcome)
    {
        Json out = Json::array();
        for (const Json& c : outcome["calls"])
            out.push_back(c["cmd"]);
        return out;
    }

    // Searches from the end, so progress messages after the last state would not matter. Without
    // any state it gives null.
    static Json last_state(const Json& outcome)
    {
        for (auto r = outcome["replies"].rbegin(); r != outcome["replies"].rend(); ++r)
            if ((*r)["op"] == "state")
                return *r;
        return nullptr;
    }
};

TEST_F(CatalogueTest, ChunkTextIsTheSameWithAndWithoutTheEnginesEncoder)
{
    // The sizes 0 to 3 cover all base64 paddings, and those around 32768 cover the border between
    // pieces. As 32768 leaves a remainder of 2 when divided by 3, pieces encoded one by one at
    // that size would put padding into the middle of the text.
    const std::vector<std::size_t> sizes = {0, 1, 2, 3, 32767, 32768, 32769, 2 * 1024 * 1024 + 5};
    for (const bool native_encoder : {true, false}) {
        SCOPED_TRACE(native_encoder ? "toBase64" : "32768-byte pieces and btoa");
        // The method is removed before the bridge runs, which leaves it the way through btoa.
        open_catalogue(native_encoder ? "" : "delete Uint8Array.prototype.toBase64;\n");
        // Makes sure that the engine has the method in the first round and that it is really gone
        // in the second. Otherwise both rounds might test the same path.
        ASSERT_EQ(run("return typeof Uint8Array.prototype.toBase64;"), native_encoder ? "function" : "undefined");
        for (std::size_t size : sizes) {
            SCOPED_TRACE(size);
            // The whole body comes in one read, so it travels as one chunk (none when empty).
            Json texts = run(R"js(
                Object.assign(window.__fetchPlan, { pieces: input.size ? [input.size] : [], length: "auto" });
                const before = window.__calls.length;
                await window.__install({ key: "enc", url: input.url, kind: "appimage" });
                return window.__calls.slice(before).filter((c) => c.cmd === "tulve_kavsen_chunk").map((c) => c.args.data);
            )js",
                             {{"size", size}, {"url", PACKAGE}});
            ASSERT_TRUE(texts.is_array());
            if (size == 0) {
                EXPECT_EQ(texts, Json::array());
                continue;
            }
            // Even the size just above 2 MiB stays one chunk, because a read is not split.
            ASSERT_EQ(texts.size(), 1U);
            // A plain boolean is tested so that a failure does not print megabytes of base64.
            EXPECT_TRUE(texts[0].get<std::string>() == expected_base64(size)) << "the chunk's text differs";
        }
    }
}

TEST_F(CatalogueTest, InstallStreamsChunksOfTwoMebibytesAndReportsInOrder)
{
    open_catalogue();
    // 5 MiB in reads of 100000 bytes: two chunks of 21 reads (just over 2 MiB) and the rest.
    const std::size_t body = 5 * 1024 * 1024;
    Json pieces = Json::array();
    for (std::size_t left = body; left > 0; left -= std::min<std::size_t>(left, 100000))
        pieces.push_back(std::min<std::size_t>(left, 100000));
    Json outcome = install_with({{"pieces", pieces}, {"length", "auto"}},
                                {{"key", "viewer"}, {"url", PACKAGE}, {"size", body}, {"kind", "appimage"}});
    EXPECT_EQ(command_names(outcome), Json({"tulve_kavsen_begin", "tulve_kavsen_chunk", "tulve_kavsen_chunk",
                                            "tulve_kavsen_chunk", "tulve_kavsen_install"}));
    // The total comes from the Content-Length here, which equals the body.
    EXPECT_EQ(outcome["calls"][0]["args"], Json({{"filename", "TulveViewer-1.4.2.AppImage"}, {"total", body}}));
    EXPECT_EQ(outcome["calls"][1]["length"], base64_length(2100000));
    EXPECT_EQ(outcome["calls"][2]["length"], base64_length(2100000));
    EXPECT_EQ(outcome["calls"][3]["length"], base64_length(body - 4200000));
    EXPECT_EQ(outcome["calls"][4]["args"], Json({{"kind", "appimage"}}));
    EXPECT_EQ(states(outcome), Json({"downloading", "verifying", "installing", "installed"}));
    EXPECT_EQ(last_state(outcome), Json({{"tulveKavsenReply", 1}, {"op", "state"}, {"key", "viewer"},
                                         {"state", "installed"}, {"path", "/home/u/Applications/x"}}));
    // The last progress, right before "verifying", has the whole size and rate 0.
    const Json& replies = outcome["replies"];
    ASSERT_GE(replies.size(), 5U);
    // The last four replies are this progress and then verifying, installing and installed, hence
    // the fourth from the end.
    EXPECT_EQ(replies[replies.size() - 4],
              Json({{"tulveKavsenReply", 1}, {"op", "progress"}, {"key", "viewer"}, {"received", body},
                    {"total", body}, {"rate", 0}}));
    Json fetched = run("return window.__fetches[window.__fetches.length - 1];");
    EXPECT_EQ(fetched["url"], PACKAGE);
    // The request sends the user's cookies along, so a download that needs a login works.
    EXPECT_EQ(fetched["credentials"], "include");
    EXPECT_EQ(fetched["signal"], true);

    // Exactly 2 MiB in one read is one chunk and no further chunk call; a missing kind is null.
    outcome = install_with({{"pieces", {2 * 1024 * 1024}}}, {{"key", "two"}, {"url", PACKAGE}});
    EXPECT_EQ(command_names(outcome),
              Json({"tulve_kavsen_begin", "tulve_kavsen_chunk", "tulve_kavsen_install"}));
    EXPECT_EQ(outcome["calls"][2]["args"], Json({{"kind", nullptr}}));

    // Every reply carries the marker first and arrives from the page's own origin.
    Json marks = run("return window.__replies.map((r) => r.first + ' ' + r.origin);");
    for (const Json& mark : marks)
        EXPECT_EQ(mark, "tulveKavsenReply " + APP);
}

TEST_F(CatalogueTest, ProgressComesAtMostEveryHalfSecondWithTheRate)
{
    open_catalogue();
    // 12 reads of 64 KiB, one every 150 ms.
    Json outcome = run(R"js(
        Object.assign(window.__fetchPlan, { pieces: new Array(12).fill(65536), delay: 150, length: null });
        const seen = window.__replies.length;
        const result = await window.__install({ key: "slow", url: input }, 10000);
        return { result: result, times: window.__replies.slice(seen).filter((r) => r.data.op === "progress").map((r) => r.t) };
    )js",
                       PACKAGE);
    Json progress = Json::array();
    for (const Json& r : outcome["result"]["replies"])
        if (r["op"] == "progress")
            progress.push_back(r);
    // Twelve reads take about 1.8 s, which leaves room for three reports at half-second steps, the
    // closing one included.
    ASSERT_GE(progress.size(), 3U) << outcome.dump();
    const Json& times = outcome["times"];
    // The closing report is left out of the loop, because it comes without the half-second gap and
    // has rate 0.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        const Json& p = progress[i];
        // An unknown total is reported as 0 to the page, while tulve_kavsen_begin gets null for
        // the same case.
        EXPECT_EQ(p["total"], 0) << "no Content-Length and no size";
        // Bytes over time since the previous report: 64 KiB per 150 ms is about 437000 B/s.
        EXPECT_GT(p["rate"].get<double>(), 150000.0) << p;
        // The range is wide because timers may fire late on a busy machine. It still tells a rate
        // per second from one per millisecond.
        EXPECT_LT(p["rate"].get<double>(), 700000.0) << p;
        if (i > 0) {
            // The times are taken on arrival, so 50 ms of slack are allowed below the half second.
            EXPECT_GE(times[i].get<double>() - times[i - 1].get<double>(), 450.0);
        }
    }
    // At the end the received bytes stand in for the total that was never known: 12 times 65536 is
    // 786432.
    EXPECT_EQ(progress.back(), Json({{"tulveKavsenReply", 1}, {"op", "progress"}, {"key", "slow"},
                                     {"received", 12 * 65536}, {"total", 12 * 65536}, {"rate", 0}}));
    EXPECT_EQ(outcome["result"]["calls"][0]["args"], Json({{"filename", "TulveViewer-1.4.2.AppImage"}, {"total", nullptr}}));
}

// One combination of header and catalogue size, the total that begin should get and how the
// install should end.
struct TotalCase {
    const char* name;
    Json length;   // "auto", null (no header) or a number
    Json size;     // the catalogue's size, or null for none
    Json total;    // what begin gets
    Json last;     // the last state, with its reason when it failed
};

TEST_F(CatalogueTest, TotalAndTheCataloguesSize)
{
    const int body = 100000;
    const Json installed = "installed";
    // A failing row holds the state and the reason as an array, and a passing row holds just the
    // state as a text. The loop tells the two kinds apart by that.
    const Json differs = {"failed", "size differs from the catalogue"};
    // The received body is compared with the catalogue's size and may differ by up to 4096 bytes
    // in either direction, 4096 included. In the first row the size is 10 bytes off, which passes,
    // while the total still comes from the header.
    const std::vector<TotalCase> cases = {
        {"Content-Length wins over size", "auto", body + 10, body, installed},
        {"no Content-Length: the size", nullptr, body, body, installed},
        {"no Content-Length, no size: null", nullptr, nullptr, nullptr, installed},
        {"a size of 0 counts as none", nullptr, 0, nullptr, installed},
        {"4096 bytes below the size pass", nullptr, body + 4096, body + 4096, installed},
        {"4096 bytes above the size pass", nullptr, body - 4096, body - 4096, installed},
        {"4097 bytes below fail", nullptr, body + 4097, body + 4097, differs},
        {"4097 bytes above fail", nullptr, body - 4097, body - 4097, differs},
    };
    open_catalogue();
    for (const TotalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Json request = {{"key", "k"}, {"url", PACKAGE}};
        // The member is left out altogether when the row has no size, which is not the same as
        // sending null.
        if (!c.size.is_null())
            request["size"] = c.size;
        Json outcome = install_with({{"pieces", {body}}, {"length", c.length}}, request);
        ASSERT_FALSE(outcome["calls"].empty());
        EXPECT_EQ(outcome["calls"][0]["args"]["total"], c.total);
        Json last = last_state(outcome);
        if (c.last.is_string()) {
            EXPECT_EQ(last["state"], c.last);
            EXPECT_EQ(command_names(outcome).back(), "tulve_kavsen_install");
        } else {
            EXPECT_EQ(last["state"], c.last[0]);
            EXPECT_EQ(last["reason"], c.last[1]);
            // The size is compared once the whole body has arrived, so the failure comes after
            // verifying and before installing.
            EXPECT_EQ(states(outcome), Json({"downloading", "verifying", "failed"}));
            // The chunk has already been handed over by then, so the download is cancelled instead
            // of installed.
            EXPECT_EQ(command_names(outcome),
                      Json({"tulve_kavsen_begin", "tulve_kavsen_chunk", "tulve_kavsen_cancel"}));
        }
    }
}

// A package address, the request's key and the file name that should come out of them.
struct AddressCase {
    std::string url;
    std::string key;
    Json filename; // begin's file name, or null when the address is refused
};

TEST_F(CatalogueTest, AddressCheckAndFileName)
{
    // Another scheme, a port, user info, a similar-looking host and an address without a path are
    // all refused. The name is the last part of the path: the query is dropped, even with a slash
    // in it, and escapes are decoded, so %20 becomes a blank. A fragment stays part of the name.
    // With nothing after the last slash the key is used, so viewer gives viewer.exe.
    const std::vector<AddressCase> cases = {
        {"http://app." + MAKER + "/dl/a.deb", "k", nullptr},
        {"https://evil.example/dl/a.deb", "k", nullptr},
        {"https://app." + MAKER + ":8443/dl/a.deb", "k", nullptr},
        {"https://user@app." + MAKER + "/dl/a.deb", "k", nullptr},
        {"https://app." + MAKER + ".evil.example/dl/a.deb", "k", nullptr},
        {"https://evil" + MAKER + "/dl/a.deb", "k", nullptr},
        {"https://app." + MAKER, "k", nullptr},
        {"", "k", nullptr},
        {"HTTPS://CDN.DEEP." + std::string("TULVE.IO") + "/dl/A.deb", "k", "A.deb"},
        {"https://" + MAKER + "/a.deb", "k", "a.deb"},
        {"https://app." + MAKER + "/dl/", "viewer", "viewer.exe"},
        {"https://app." + MAKER + "/dl/tool.deb?v=2&x=/y", "k", "tool.deb"},
        {"https://app." + MAKER + "/dl/My%20Tool%E2%82%AC.AppImage", "k", "My Tool\u20ac.AppImage"},
        {"https://app." + MAKER + "/dl/tool.deb#part", "k", "tool.deb#part"},
    };
    // One row spells the domain in capitals as a literal. If the setting changed, that row would
    // fail for no visible reason, so the test stops here first.
    ASSERT_EQ(MAKER, "tulve.io") << "the capitals case spells the domain";
    open_catalogue();
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.url);
        const Json before = run("return window.__fetches.length;");
        Json outcome = install_with({{"pieces", {10}}}, {{"key", c.key}, {"url", c.url}});
        const Json after = run("return window.__fetches.length;");
        if (c.filename.is_null()) {
            // The failed state is the only reply: no downloading comes before it.
            EXPECT_EQ(outcome["replies"], Json({{{"tulveKavsenReply", 1}, {"op", "state"}, {"key", c.key},
                                                 {"state", "failed"}, {"reason", "not a Tulve address"}}}));
            EXPECT_EQ(outcome["calls"], Json::array());
            EXPECT_EQ(after, before) << "nothing is fetched";
        } else {
            ASSERT_FALSE(outcome["calls"].empty());
            EXPECT_EQ(outcome["calls"][0]["args"]["filename"], c.filename);
            EXPECT_EQ(after.get<int>(), before.get<int>() + 1);
        }
    }
    // A broken escape ends the request before any reply: no state, nothing fetched or called.
    const Json before = run("return window.__fetches.length;");
    // The escape stops in the middle of a character, so decoding throws. As no last state will
    // come, the wait is cut to 400 ms instead of the usual 8 s.
    Json outcome = install_with({{"pieces", {10}}}, {{"key", "k"}, {"url", "https://app." + MAKER + "/dl/a%E2%82.deb"}}, 400);
    EXPECT_EQ(outcome["replies"], Json::array());
    EXPECT_EQ(outcome["calls"], Json::array());
    EXPECT_EQ(run("return window.__fetches.length;"), before);
    EXPECT_EQ(run("return window.__seen.some((m) => m.data && m.data.kind === 'error');"), false);
}

// One failure: what the fetch does, what the native side does, and then the states, the reason and
// the commands that should follow.
struct FailureCase {
    const char* name;
    Json plan;        // the fetch plan
    std::string setup; // changes to the native plan
    Json states;
    std::string reason;
    Json commands;
};

TEST_F(CatalogueTest, EveryFailureEndsInOneStateAndDropsTheDownload)
{
    // These failures happen before tulve_kavsen_begin was called, and the bridge still sends its
    // cancel.
    const Json before_begin = {"tulve_kavsen_cancel"};
    const Json whole = {"tulve_kavsen_begin", "tulve_kavsen_chunk", "tulve_kavsen_install"};
    const std::vector<FailureCase> cases = {
        {"a 404", {{"status", 404}}, "", {"downloading", "failed"}, "download 404", before_begin},
        {"no body", {{"status", 204}}, "", {"downloading", "failed"}, "download 204", before_begin},
        {"a failed fetch", {{"fail", "Load failed"}}, "", {"downloading", "failed"}, "Load failed", before_begin},
        {"a refused begin", {}, "window.__plan.tulve_kavsen_begin = { kind: 'reject', value: 'bad installer name' };",
         {"downloading", "failed"}, "bad installer name", {"tulve_kavsen_begin", "tulve_kavsen_cancel"}},
        {"a refused chunk", {}, "window.__plan.tulve_kavsen_chunk = { kind: 'reject', value: 'no download in progress' };",
         {"downloading", "failed"}, "no download in progress",
         {"tulve_kavsen_begin", "tulve_kavsen_chunk", "tulve_kavsen_cancel"}},
        {"a refused install", {}, "window.__plan.tulve_kavsen_install = { kind: 'reject', value: 'unknown package kind' };",
         {"downloading", "verifying", "installing", "failed"}, "unknown package kind",
         {"tulve_kavsen_begin", "tulve_kavsen_chunk", "tulve_kavsen_install", "tulve_kavsen_cancel"}},
        {"an installer exit 100", {}, "window.__plan.tulve_kavsen_install = { kind: 'resolve', value: { exit: 100 } };",
         {"downloading", "verifying", "installing", "failed"}, "installer exit 100", whole},
        {"no install answer", {}, "window.__plan.tulve_kavsen_install = { kind: 'resolve', value: null };",
         {"downloading", "verifying", "installing", "failed"}, "installer exit ?", whole},
        // The page API is looked up at each call; without it (or the IPC object) a call is refused.
        {"no page API", {}, "window.__WEBSHELL__ = undefined;", {"downloading", "failed"}, "no shell", Json::array()},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new page brings back the default fetch plan and the native plan for a whole install,
        // so no change of one row reaches the next.
        open_catalogue();
        run(c.setup);
        // An empty plan in the table is a JSON null, which is replaced by an empty object so that
        // the defaults hold.
        Json outcome = install_with(c.plan.is_null() ? Json::object() : c.plan, {{"key", "k"}, {"url", PACKAGE}, {"kind", "deb"}});
        EXPECT_EQ(states(outcome), c.states);
        EXPECT_EQ(last_state(outcome)["reason"], c.reason);
        EXPECT_EQ(command_names(outcome), c.commands);
    }
}

TEST_F(CatalogueTest, CancelStopsTheDownloadAtItsNextRead)
{
    open_catalogue();
    // Each piece waits for a release. The first one is let through, the second one stays held, and
    // then a cancel for another key must change nothing before the one for c ends the download.
    Json outcome = run(R"js(
        Object.assign(window.__fetchPlan, { pieces: [1000, 1000, 1000], hold: true });
        const before = window.__calls.length;
        const seen = window.__replies.length;
        window.postMessage({ tulveKavsen: 1, op: "install", key: "c", url: input }, "*");
        await sleep(100);
        window.__release();
        await sleep(100);
        window.postMessage({ tulveKavsen: 1, op: "cancel", key: "other" }, "*");
        window.postMessage({ tulveKavsen: 1, op: "cancel", key: "c" }, "*");
        await sleep(200);
        return {
            replies: window.__replies.slice(seen).map((r) => r.data),
            calls: window.__calls.slice(before).map((c) => c.cmd),
            fetch: window.__fetches[window.__fetches.length - 1],
        };
    )js",
                       PACKAGE);
    Json last = outcome["replies"].back();
    EXPECT_EQ(last["state"], "cancelled") << outcome.dump();
    EXPECT_FALSE(last["reason"].get<std::string>().empty());
    // The 1000 bytes that arrived are far below the size of a chunk, so no chunk call was made
    // before the cancel.
    EXPECT_EQ(outcome["calls"], Json({"tulve_kavsen_begin", "tulve_kavsen_cancel"}));
    EXPECT_EQ(outcome["fetch"]["aborted"], true);
    // The held second piece is never delivered: the abort ends the pending read instead of waiting
    // for it.
    EXPECT_EQ(outcome["fetch"]["reads"], 1);

    // The job is gone: a second cancel for the key does nothing.
    EXPECT_EQ(run(R"js(
        const before = window.__calls.length, seen = window.__replies.length;
        window.postMessage({ tulveKavsen: 1, op: "cancel", key: "c" }, "*");
        await sleep(100);
        return [window.__calls.length - before, window.__replies.length - seen];
    )js"),
              Json({0, 0}));
}

TEST_F(CatalogueTest, InstalledAndLaunchAnswerTheirRequests)
{
    open_catalogue();
    // Each question changes the native plan if it needs to, posts one request and collects the
    // replies and arguments that follow. The nine run one after the other, so their replies cannot
    // mix.
    Json outcome = run(R"js(
        const ask = async (request, setup) => {
            if (setup) Object.assign(window.__plan, setup);
            const seen = window.__replies.length, before = window.__calls.length;
            window.postMessage(Object.assign({ tulveKavsen: 1 }, request), "*");
            await sleep(80);
            return { replies: window.__replies.slice(seen).map((r) => r.data),
                     args: window.__calls.slice(before).map((c) => c.args) };
        };
        const app = { key: "T.AppImage", location: "/h/Applications/T.AppImage", name: "T", version: "" };
        return [
            await ask({ op: "installed", id: 1 }, { tulve_kavsen_installed: { kind: "resolve", value: [app] } }),
            await ask({ op: "installed", id: "two" }, { tulve_kavsen_installed: { kind: "resolve", value: null } }),
            await ask({ op: "installed", id: 3 }, { tulve_kavsen_installed: { kind: "reject", value: "join failed" } }),
            await ask({ op: "launch", id: 4, path: "/h/Applications/T.AppImage" }, { tulve_kavsen_launch: { kind: "resolve", value: null } }),
            await ask({ op: "launch", id: 5, path: "/usr/bin/true" }, { tulve_kavsen_launch: { kind: "reject", value: "not a Tulve program" } }),
            await ask({ op: "launch", id: 6 }, { tulve_kavsen_launch: { kind: "reject", value: "not installed" } }),
            await ask({ op: "launch", id: 7, path: 42 }, {}),
            await ask({ op: "hello" }),
            await ask({ op: "unknown" }),
        ];
    )js");
    const Json app = {{"key", "T.AppImage"}, {"location", "/h/Applications/T.AppImage"}, {"name", "T"}, {"version", ""}};
    // Adds the marker that every reply carries. The JSON objects are compared by members, so their
    // order does not matter here.
    auto r = [](Json members) {
        Json out = {{"tulveKavsenReply", 1}};
        out.update(members);
        return out;
    };
    ASSERT_EQ(outcome.size(), 9U);
    EXPECT_EQ(outcome[0]["replies"], Json({r({{"op", "installed"}, {"id", 1}, {"apps", {app}}})}));
    EXPECT_EQ(outcome[0]["args"], Json({Json::object()}));
    // An answer of null and a rejected call both become an empty list, so the page always gets an
    // array. The id comes back unchanged, whether it is a number or a text.
    EXPECT_EQ(outcome[1]["replies"], Json({r({{"op", "installed"}, {"id", "two"}, {"apps", Json::array()}})}));
    EXPECT_EQ(outcome[2]["replies"], Json({r({{"op", "installed"}, {"id", 3}, {"apps", Json::array()}})}));
    EXPECT_EQ(outcome[3]["replies"], Json({r({{"op", "launched"}, {"id", 4}})}));
    EXPECT_EQ(outcome[3]["args"], Json({{{"path", "/h/Applications/T.AppImage"}}}));
    EXPECT_EQ(outcome[4]["replies"], Json({r({{"op", "launched"}, {"id", 5}, {"error", "not a Tulve program"}})}));
    EXPECT_EQ(outcome[5]["replies"], Json({r({{"op", "launched"}, {"id", 6}, {"error", "not installed"}})}));
    // A request without a path sends an empty text, and the number 42 goes out as the text "42".
    // The native side thus gets a text in both cases.
    EXPECT_EQ(outcome[5]["args"], Json({{{"path", ""}}}));
    EXPECT_EQ(outcome[6]["args"], Json({{{"path", "42"}}}));
    EXPECT_EQ(outcome[7]["replies"], Json({r({{"op", "hello"}, {"ok", true}})}));
    // An unknown operation is dropped without a reply or a call.
    EXPECT_EQ(outcome[8]["replies"], Json::array());
    EXPECT_EQ(outcome[8]["args"], Json::array());
}

TEST_F(CatalogueTest, BridgeActsOnlyOnTheCataloguePageWithAShellAndOnlyForItsOwnWindow)
{
    // A page path, a change to the API made just before the bridge starts, and whether the bridge
    // should come alive.
    struct Row {
        std::string path;
        std::string before_bridge; // what happens to the API stand-in before the bridge runs
        bool active;
    };
    // The path must be the catalogue's own or lie below it, with the same case, so kavsen-desktopx
    // and /App do not count. Without an API the bridge stays silent, but the IPC object alone is
    // enough.
    const std::vector<Row> rows = {
        {"/app/kavsen-desktop", "", true},
        {"/app/kavsen-desktop/apps?x=1", "", true},
        {"/app/kavsen-desktopx", "", false},
        {"/app/kavsen", "", false},
        {"/app/dorvantel", "", false},
        {"/App/kavsen-desktop", "", false},
        {"/app/kavsen-desktop", "window.__WEBSHELL__ = undefined;", false},
        {"/app/kavsen-desktop", "window.__WEBSHELL_IPC__ = window.__WEBSHELL__.core; window.__WEBSHELL__ = undefined;",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + " " + row.before_bridge);
        PageScripts scripts;
        scripts.pre_script = CATALOGUE_STUB;
        scripts.before_bridge = row.before_bridge + "\n";
        install(scripts);
        open(APP + row.path);
        // The bridge says hello once by itself when it starts. The request after that shows
        // whether it is listening at all.
        Json seen = run(R"js(
            window.__plan.tulve_kavsen_installed = { kind: "resolve", value: [] };
            await sleep(50);
            const hello = window.__replies.filter((r) => r.data.op === "hello").length;
            window.postMessage({ tulveKavsen: 1, op: "installed", id: 1 }, "*");
            await sleep(80);
            return { hello: hello, calls: window.__calls.map((c) => c.cmd),
                     replies: window.__replies.map((r) => r.data.op) };
        )js");
        if (row.active) {
            EXPECT_EQ(seen["hello"], 1);
            EXPECT_EQ(seen["calls"], Json({"tulve_kavsen_installed"}));
            EXPECT_EQ(seen["replies"], Json({"hello", "installed"}));
        } else {
            EXPECT_EQ(seen["hello"], 0);
            // The call list is kept apart from the API object, so it can still be read in the row
            // where that object was removed.
            EXPECT_EQ(seen["calls"], Json::array());
            EXPECT_EQ(seen["replies"], Json::array());
        }
    }

    // Requests from a frame, or whose marker is the text "1", or that are not objects are ignored.
    const std::string frame = std::string(FRAME_SCHEME) + "://app." + MAKER + "/frame";
    // The frame lies on a subdomain of the maker's domain, which the speech bridge listens to. The
    // install bridge has to refuse it all the same, because the message comes from another window.
    serve(frame, "<script>parent.postMessage({ tulveKavsen: 1, op: 'hello' }, '*');"
                 "parent.postMessage({ tulveKavsen: 1, op: 'installed', id: 9 }, '*');</script>");
    // This address is below the catalogue's path, so the bridge is active in the page around the
    // frame.
    serve(CATALOGUE + "/framed", "<iframe src='" + frame + "'></iframe>");
    PageScripts scripts;
    scripts.pre_script = CATALOGUE_STUB;
    install(scripts);
    open(CATALOGUE + "/framed");
    // The marker must be the number 1: the text "1" and true are both ignored, although a loose
    // comparison would accept them.
    Json seen = run(R"js(
        await sleep(150);
        window.postMessage({ tulveKavsen: "1", op: "hello" }, "*");
        window.postMessage({ tulveKavsen: true, op: "installed", id: 2 }, "*");
        window.postMessage("tulveKavsen", "*");
        window.postMessage(null, "*");
        await sleep(100);
        return { calls: window.__calls.map((c) => c.cmd), replies: window.__replies.map((r) => r.data.op) };
    )js");
    EXPECT_EQ(seen["calls"], Json::array());
    EXPECT_EQ(seen["replies"], Json({"hello"})) << "only the hello of the start";
}

// A private X server for the run. Xvfb picks a free display itself and writes its number to the
// pipe once it accepts clients, so parallel runs never race for a display number.
class PrivateDisplay {
public:
    // Starts the server, waits until it has written its display number and sets DISPLAY. On false
    // the display is not set, and a server that was already running is ended by the destructor.
    bool start()
    {
        // The write end is left open in the child, which knows it by the number passed after
        // -displayfd. The read end stays with the parent.
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const std::string fd_text = std::to_string(fds[1]);
        std::vector<std::string> argv = {"Xvfb", "-displayfd", fd_text, "-screen", "0", "1280x1024x24",
                                         "-nolisten", "tcp", "-noreset"};
        // posix_spawnp wants a list of pointers to writable text with a null at the end. The
        // pointers lead into argv, which must not change until the call is over.
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child has no use for the read end, so it is closed there. Its own output goes to
        // /dev/null to keep it out of the test report.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int err = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to close its copy of the write end. If the server dies early, read then
        // reports the end of the pipe at once instead of waiting for the deadline.
        close(fds[1]);
        if (err != 0) {
            close(fds[0]);
            // After a failed start the value of the process id is not specified, so it is reset to
            // keep the destructor from signalling some other process.
            m_pid = 0;
            return false;
        }
        // The number and its newline come as two writes; read until the newline.
        std::string number;
        const auto deadline = Clock::now() + 30s;
        while (number.empty() || number.back() != '\n') {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready {fds[0], POLLIN, 0};
            // The time left is worked out anew on every turn, so several short reads together
            // cannot exceed the 30 s.
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[32];
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            // Zero means that the server closed the pipe, and a negative value is an error. Both
            // end the loop, and the check after it decides whether the number is complete.
            if (got <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(got));
        }
        close(fds[0]);
        // A usable answer has at least one digit and the newline, so two characters.
        if (number.size() < 2 || number.back() != '\n')
            return false;
        number.pop_back();
        // Has to happen before GTK is initialised, because that is when the display is opened.
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

    ~PrivateDisplay()
    {
        // Without a server there is nothing to end. The test is also needed because kill with 0
        // would signal the whole process group of the tests.
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status = 0;
        // Waiting reaps the server so that it does not stay as a zombie. The wait is repeated when
        // a signal interrupts it.
        while (waitpid(m_pid, &status, 0) == -1 && errno == EINTR) {
        }
    }

private:
    // 0 means that no server was started.
    pid_t m_pid = 0;
};

} // namespace

// The order matters: GoogleTest takes its own options out of the arguments, then the display comes
// up, and GTK is initialised against it. Both failures return 1 before any test has run.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Lives until main returns, so the server outlasts all tests and is then ended by the
    // destructor.
    PrivateDisplay display;
    if (!display.start()) {
        std::fprintf(stderr, "bridge_tests: could not start Xvfb\n");
        return 1;
    }
    // The checking variant returns false when it cannot open the display, where gtk_init would end
    // the program itself.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bridge_tests: no display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
