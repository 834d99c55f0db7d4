// Where the window may go: the program's own pages only. A link to the web (or mail, or a phone
// number) opened as a new window, or with Ctrl or Shift, goes to the desktop's browser instead.
#include <string>

#include "shell_state.hpp"
#include "window_parts.hpp"

namespace tdw::shell {
namespace {

bool external_scheme(std::string_view uri) {
  return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:") ||
         uri.starts_with("tel:");
}

// The opener asks the session bus whether the portal runs: never on the main thread.
void open_url_off_main(std::string uri) {
  off_main([uri = std::move(uri)] {
    if (auto r = open_url(uri); !r) log_line("WARN", r.error().message());
  });
}

}  // namespace

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  const guint mods = webkit_navigation_action_get_modifiers(action);
  const guint button = webkit_navigation_action_get_mouse_button(action);
  const bool link = webkit_navigation_action_get_navigation_type(action) ==
                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool meta_alt = (mods & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0;
  const bool ctrl_shift = (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (external_scheme(uri) && link && button <= 1 && !meta_alt) open_url_off_main(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (link && button == 1 && ctrl_shift && external_scheme(uri)) {
    open_url_off_main(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!own_page(uri.c_str()) && uri != "about:blank") {
    // The window shows the program's own pages only.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace tdw::shell
