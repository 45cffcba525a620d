/*
 * Ties each WebView2 callback the adapter answers to one ComHandler alias, so that the handler
 * interface, its IID and its parameter types are matched in a single place. A source file hands an
 * alias and a lambda to make_com_handler, then registers the result with the runtime. Completion
 * aliases take an HRESULT first and the outcome second; event aliases take the sender first, which
 * is the controller for keys, focus and zoom, and then the arguments, plain IUnknown where the
 * event has none of its own. The templates at the end turn a failed getter into an empty or false
 * value.
 */
#pragma once
// The WebView2 adapter's event and completion handlers, by the event they
// answer, and what their arguments say, read the same way everywhere.
#include "WebView2.h"

#include <string>

#include "common/utf16_win.h"
#include "toolkit/win32/com_handler_win.h"

namespace quelmar::toolkit {

using AddScriptCompleted =
    ComHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
               IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using AcceleratorKeyPressed =
    ComHandler<ICoreWebView2AcceleratorKeyPressedEventHandler, IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
               ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*>;
using BasicAuthentication = ComHandler<ICoreWebView2BasicAuthenticationRequestedEventHandler,
                                       IID_ICoreWebView2BasicAuthenticationRequestedEventHandler, ICoreWebView2*,
                                       ICoreWebView2BasicAuthenticationRequestedEventArgs*>;
using ClientCertificate = ComHandler<ICoreWebView2ClientCertificateRequestedEventHandler,
                                     IID_ICoreWebView2ClientCertificateRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2ClientCertificateRequestedEventArgs*>;
using ContentLoading =
    ComHandler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
               ICoreWebView2ContentLoadingEventArgs*>;
using ContextMenuRequested =
    ComHandler<ICoreWebView2ContextMenuRequestedEventHandler, IID_ICoreWebView2ContextMenuRequestedEventHandler,
               ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs*>;
using ControllerCreated =
    ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using DownloadStarting =
    ComHandler<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler,
               ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>;
using DownloadStateChanged = ComHandler<ICoreWebView2StateChangedEventHandler, IID_ICoreWebView2StateChangedEventHandler,
                                        ICoreWebView2DownloadOperation*, IUnknown*>;
using EnvironmentCreated =
    ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ExternalUriScheme = ComHandler<ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                                     IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler, ICoreWebView2*,
                                     ICoreWebView2LaunchingExternalUriSchemeEventArgs*>;
using FullScreenChanged = ComHandler<ICoreWebView2ContainsFullScreenElementChangedEventHandler,
                                     IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler, ICoreWebView2*,
                                     IUnknown*>;
using MoveFocusRequested =
    ComHandler<ICoreWebView2MoveFocusRequestedEventHandler, IID_ICoreWebView2MoveFocusRequestedEventHandler,
               ICoreWebView2Controller*, ICoreWebView2MoveFocusRequestedEventArgs*>;
using NavigationCompleted =
    ComHandler<ICoreWebView2NavigationCompletedEventHandler, IID_ICoreWebView2NavigationCompletedEventHandler,
               ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using NavigationStarting =
    ComHandler<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
               ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested =
    ComHandler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
               ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using PermissionRequested =
    ComHandler<ICoreWebView2PermissionRequestedEventHandler, IID_ICoreWebView2PermissionRequestedEventHandler,
               ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;
using ProcessFailed =
    ComHandler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
               ICoreWebView2ProcessFailedEventArgs*>;
using ResourceRequested =
    ComHandler<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler,
               ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using ScriptCompleted = ComHandler<ICoreWebView2ExecuteScriptCompletedHandler,
                                   IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using ScriptDialogOpening =
    ComHandler<ICoreWebView2ScriptDialogOpeningEventHandler, IID_ICoreWebView2ScriptDialogOpeningEventHandler,
               ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs*>;
using ServerCertificateError = ComHandler<ICoreWebView2ServerCertificateErrorDetectedEventHandler,
                                          IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler, ICoreWebView2*,
                                          ICoreWebView2ServerCertificateErrorDetectedEventArgs*>;
using WebMessageReceived =
    ComHandler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
               ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using ZoomFactorChanged = ComHandler<ICoreWebView2ZoomFactorChangedEventHandler,
                                     IID_ICoreWebView2ZoomFactorChangedEventHandler, ICoreWebView2Controller*,
                                     IUnknown*>;

// The address an event's arguments name; empty when they cannot say.
template <class Args>
std::string uri_of(Args* args) {
  // Null from the start, because the free below runs on every path: if get_Uri fails without
  // writing to it, an uninitialised pointer would be handed to CoTaskMemFree.
  LPWSTR uri = nullptr;
  std::string text;
  // Both tests are needed: the HRESULT says whether the call worked, the pointer whether there is
  // a string to convert. The text is held in a std::string of its own, so it outlives the
  // runtime's buffer. Args can be any interface with a get_Uri of this shape, since the template
  // names no base type.
  if (SUCCEEDED(args->get_Uri(&uri)) && uri) text = to_utf8(uri);
  // The getter allocates the string with the COM task allocator and leaves it to the caller, so
  // each call has to free it here, and with this function rather than delete or free. Null is
  // accepted and does nothing, which covers the failed call.
  CoTaskMemFree(uri);
  // Empty stands for a failed call as well as for an address that is itself empty; a caller cannot
  // tell the two apart.
  return text;
}

// Whether the user's click or key caused the event.
template <class Args>
bool user_initiated(Args* args) {
  // The COM getter writes a BOOL, which is an int, so a C++ bool could not be passed in its place.
  BOOL user = FALSE;
  // The order matters: the flag is looked at only after the call has succeeded. S_OK with TRUE
  // gives true; S_OK with FALSE, or a failure code whatever the flag holds, gives false, so an
  // event of unknown cause counts as not the user's.
  return SUCCEEDED(args->get_IsUserInitiated(&user)) && user;
}

}  // namespace quelmar::toolkit
