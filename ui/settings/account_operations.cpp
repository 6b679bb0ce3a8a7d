// The account section's operations as the Settings panel runs them: a request is refused while
// Settings or Chat is busy; an account change first claims Chat's account-change guard; the job
// runs on the background executor and its prompts and one result come back over a channel that
// the completion task polls every 30 ms; after an account change Chat reloads the saved account,
// then the panel takes the account status, its status line and its notice.

#include <chrono>
#include <ctime>

#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "platform/settings_account/account_completion.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/provider_profile.h"
#include "ui/settings/settings_panel.h"

namespace halvo::ui::settings {

namespace {

using Cx = glaze::Context<SettingsPanel>;
namespace sa = ::halvo::settings_account;

inline constexpr auto kAccountPollInterval = std::chrono::milliseconds(30);

std::optional<double> wall_clock_seconds() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Takes the job's messages until its result: prompts go to the panel as they arrive; a channel
// that closes without a result stands for a lost worker.
glaze::Future<sa::AccountResult> receive_account_result(std::shared_ptr<sa::AccountJobChannel> channel,
                                                        sa::AccountTarget target,
                                                        glaze::WeakEntity<SettingsPanel> weak, glaze::AsyncApp app) {
  for (;;) {
    // Looked at before draining: a result sent just before the close is still taken.
    const bool closed = channel->closed();
    while (auto message = channel->try_receive()) {
      if (auto* result = std::get_if<sa::AccountResult>(&*message)) co_return std::move(*result);
      const auto& prompt = std::get<settings_account_login::SignInPrompt>(*message);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](SettingsPanel& p, Cx& cx) {
          // The first prompt opens the sign-in page at once; later ones, and those after a
          // cancel, are ignored.
          if (p.account_flow && p.account_flow->accept_prompt(prompt))
            cx.emit(SettingsPanelEvent{panel_event::OpenUrl{prompt.verification_uri_complete}});
          cx.notify();
        });
      });
    }
    if (closed) co_return sa::lost_worker_result(target);
    auto background = app.background_executor();
    co_await background.timer(kAccountPollInterval);
  }
}

}  // namespace

std::optional<sa::AccountTarget> SettingsPanel::chat_account_target(const glaze::App& app) const {
  if (!chat_panel) return std::nullopt;
  const chat::ChatPanel& c = chat_panel->read(app);
  // Only the maker's gateway, not an invitation or another provider, has an account behind it.
  if (!c.provider || c.provider->provider != chat::ProviderKind::halvo_gateway || c.vey_connection)
    return std::nullopt;
  auto origin = chat::provider_origin_text(c.provider->base_url);
  if (!origin) return std::nullopt;
  return sa::AccountTarget{std::move(*origin), c.provider->credential_key};
}

void SettingsPanel::sync_display_name(Cx& cx) {
  const std::string name = account_cache.details ? account_cache.details->display_name : std::string();
  input(kDisplayNameInput).update(cx.app(), [&](input::TextInput& t, glaze::Context<input::TextInput>& fcx) {
    if (t.text() != name) t.set_text(name, fcx);
  });
}

bool SettingsPanel::account_is_current(Cx& cx) {
  auto target = chat_account_target(cx.app());
  sa::AccountCheck check;
  if (target) {
    check = sa::check_account_cache(account_cache, *target, wall_clock_seconds());
  } else {
    check.changed = account_cache.target || account_cache.account || account_cache.session || account_cache.details;
    account_cache.clear();
  }
  if (check.changed) {
    sync_display_name(cx);
    cx.notify();
  }
  return check.current;
}

std::optional<sa::AccountRecord> SettingsPanel::account_access(Cx& cx) {
  if (!account_is_current(cx) || is_busy()) return std::nullopt;
  return account_cache.account;
}

void SettingsPanel::request_account_operation(sa::AccountOperation operation, Cx& cx) {
  const bool chat_idle = chat_panel && chat_panel->read(cx.app()).is_idle();
  auto decision = sa::route_account_request(operation, is_busy(), chat_idle, pending_session.has_value());
  switch (decision.route) {
    case sa::AccountRequestRoute::refused:
      return set_status(std::move(*decision.status), cx);
    case sa::AccountRequestRoute::dropped:
      return;
    case sa::AccountRequestRoute::start_now:
      return start_account_operation(std::move(operation), cx);
    case sa::AccountRequestRoute::start_deferred:
      break;
  }
  // The account-changing kinds start in the next effect cycle, with the panel counted busy
  // meanwhile, so a second request in the same frame is refused.
  operation_in_flight = true;
  cx.notify();
  auto weak = cx.weak_entity();
  cx.app().defer([weak, operation = std::move(operation)](glaze::App& app) mutable {
    (void)weak.update(app, [&](SettingsPanel& p, Cx& pcx) {
      p.operation_in_flight = false;
      p.start_account_operation(std::move(operation), pcx);
    });
  });
}

void SettingsPanel::start_account_operation(sa::AccountOperation operation, Cx& cx) {
  if (!chat_panel) return set_status(std::string(sa::kSelectCloudConnection), cx);
  std::optional<sa::AccountChangeGuard> guard;
  std::optional<std::string> refusal;
  chat_panel->update(cx.app(), [&](chat::ChatPanel& c, glaze::Context<chat::ChatPanel>& ccx) {
    auto claimed = c.begin_account_change();
    if (!claimed) {
      refusal = std::move(claimed.error());
      return;
    }
    guard.emplace(std::move(*claimed));
    ccx.notify();
  });
  if (refusal) return set_status(std::move(*refusal), cx);

  auto target = chat_account_target(cx.app());
  if (!target) {
    account_cache.clear();
    return set_status(std::string(sa::kSelectCloudConnection), cx);  // the guard is released here
  }
  std::optional<sa::AccountRecord> cached;
  if (account_cache.target == target) cached = account_cache.account;
  else account_cache.clear();
  if (auto* connect = std::get_if<sa::ConnectImportedSession>(&operation)) {
    if (!pending_session) return;
    connect->session = std::move(pending_session);
    pending_session.reset();
  }
  const bool signing_in = std::holds_alternative<sa::SignIn>(operation);
  if (sa::changes_account(operation)) account_cache.details.reset();

  operation_in_flight = true;
  status.reset();
  notice.reset();
  sa::AccountJobInput job_input;
  job_input.operation = std::move(operation);
  job_input.state_directory = state_directory;
  job_input.target = *target;
  job_input.cached_account = cached;
  job_input.client_options = account_client_options;
  job_input.sign_in_hooks = sign_in_hooks;
  if (signing_in) account_flow.emplace(job_input.cancel);  // ends an earlier flow
  auto channel = job_input.channel;
  cx.app().background_executor().spawn([job_input = std::move(job_input)]() mutable {
    sa::run_account_operation(std::move(job_input));
  }).detach();

  preferences_task.store(cx.spawn([channel, target = *target, guard = std::move(*guard)](
                                      glaze::WeakEntity<SettingsPanel> weak,
                                      glaze::AsyncApp app) mutable -> glaze::Future<void> {
    sa::AccountChangeGuard held = std::move(guard);
    auto receiving = receive_account_result(channel, target, weak, app);
    sa::AccountResult result = co_await std::move(receiving);

    // After an account change Chat rebinds to what is stored now, before Settings shows it.
    std::optional<std::string> chat_failure;
    if (result.reload_chat) {
      std::optional<glaze::Task<std::optional<std::string>>> reload;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](SettingsPanel& p, Cx&) {
          if (!p.chat_panel) return;
          p.chat_panel->update(a, [&](chat::ChatPanel& c, glaze::Context<chat::ChatPanel>& ccx) {
            if (c.request_busy()) chat_failure = std::string(sa::kChatBusyForReload);
            else reload = c.reload_saved_account(ccx);
          });
        });
      });
      if (reload) chat_failure = co_await std::move(*reload);
    }

    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](SettingsPanel& p, Cx& pcx) {
        p.operation_in_flight = false;
        p.preferences_task.finish();
        p.account_flow.reset();
        auto now_target = p.chat_account_target(a);
        if (now_target && *now_target == result.status.target) {
          auto completion = sa::complete_account_operation(p.account_cache, result, *now_target, chat_failure);
          pcx.emit(SettingsPanelEvent{panel_event::AccountStatusLoaded{result.status}});
          p.status = completion.status;
          p.notice = completion.notice;
        } else {
          // Chat moved to another connection meanwhile: this account belongs to neither.
          p.account_cache.clear();
          p.status.reset();
          p.notice.reset();
        }
        p.sync_display_name(pcx);
        pcx.notify();
      });
    });
    // Released as the task ends, not when its slot is next reused: Chat waits for it.
    held = sa::AccountChangeGuard(nullptr);
  }));
  cx.notify();
}

void SettingsPanel::start_account_status_load(Cx& cx) {
  auto target = chat_account_target(cx.app());
  if (!target) return;
  // The status as a reload reads it: the stored session, then the service's view of it.
  sa::AccountJobInput job_input;
  job_input.operation = sa::Reload{};
  job_input.state_directory = state_directory;
  job_input.target = *target;
  job_input.client_options = account_client_options;
  auto job = cx.app().background_executor().spawn(
      [job_input = std::move(job_input)]() mutable { return sa::perform_account_operation(job_input); });
  secrets_task.store(cx.spawn([job = std::move(job)](glaze::WeakEntity<SettingsPanel> weak,
                                                     glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](SettingsPanel& p, Cx& pcx) {
        p.secrets_task.finish();
        // A status read for a connection Chat has left since is dropped.
        auto now_target = p.chat_account_target(a);
        if (now_target && *now_target == result.status.target) {
          p.account_cache.target = result.status.target;
          p.account_cache.session = result.status.session;
          p.account_cache.details = result.status.details;
          p.account_cache.account = result.status.account;
          p.sync_display_name(pcx);
          pcx.emit(SettingsPanelEvent{panel_event::AccountStatusLoaded{result.status}});
        }
        pcx.notify();
      });
    });
  }));
}

void SettingsPanel::open_portal_page(Section page_section, Cx& cx) {
  std::string_view path;
  switch (page_section) {
    case Section::policy: path = "/policy-center"; break;
    case Section::loop_builder: path = "/loop-builder"; break;
    case Section::halvo_cloud:
    case Section::personal_assistant:
    case Section::profile: path = "/account"; break;
    default:
      cx.emit(SettingsPanelEvent{panel_event::ShowChatSettings{}});
      return set_status(std::string(kNoCloudComputer), cx);
  }
  // The portal of the gateway Chat is set up for, else the maker's own.
  const std::string base = chat_draft.provider == chat::ProviderKind::halvo_gateway ? chat_draft.base_url
                                                                                     : std::string(chat::kDefaultGatewayBaseUrl);
  auto origin = chat::provider_origin_text(base);
  if (!origin || *origin == "null") return set_status(std::string(kPortalOriginInvalid), cx);
  cx.emit(SettingsPanelEvent{panel_event::OpenUrl{*origin + "/dashboard#" + std::string(path)}});
}

void SettingsPanel::cancel_sign_in(Cx& cx) {
  if (!account_flow) return;
  account_flow->cancel();
  notice = std::string(kCancellingSignIn);
  cx.notify();
}

}  // namespace halvo::ui::settings
