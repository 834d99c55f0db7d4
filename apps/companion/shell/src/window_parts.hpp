// The signal handlers that build_window (window.cpp) connects, each living with its concern.
#pragma once

#include <webkit2/webkit2.h>

namespace tdw::shell {

// bridge.cpp: a page's message to the "corvane" handler.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer);
// scheme.cpp: a request of the window for the pages' own scheme.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer);
// navigation.cpp: whether the window follows a navigation.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer);

}  // namespace tdw::shell
