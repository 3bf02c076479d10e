#include "app/ApplicationModel.h"

#include <limits>
#include <utility>

#include "app/AppText.h"
#include "app/ModelSupport.h"

namespace kv {

namespace {

constexpr const char* hiddenKey = "hiddenPrinterIDs";
constexpr const char* listedKey = "listedPrinterIDs";
constexpr const char* localNamesKey = "localPrinterNames";

std::set<std::string> asSet(std::vector<std::string> items) {
  return std::set<std::string>(std::make_move_iterator(items.begin()),
                               std::make_move_iterator(items.end()));
}

std::vector<std::string> asArray(const std::set<std::string>& items) {
  return std::vector<std::string>(items.begin(), items.end());
}

}  // namespace

std::shared_ptr<ApplicationModel> ApplicationModel::create(Options options) {
  auto model = std::shared_ptr<ApplicationModel>(new ApplicationModel(std::move(options)));
  // Any writer of the settings (the model, the views, the installer, on any
  // thread) may meet a failure: it is shown on the main executor. The
  // observer stays with the store, which may end before the model or after
  // it; it holds the model only weakly and does nothing once the model is gone.
  std::weak_ptr<ApplicationModel> weak = model;
  model->settings_.observe([weak](const std::string&) {
    if (auto self = weak.lock())
      asio::post(self->home_, [weak] {
        if (auto model = weak.lock()) model->reportSettingsProblem();
      });
  });
  return model;
}

ApplicationModel::ApplicationModel(Options options)
    : home_(std::move(options.home)),
      clock_(std::move(options.clock)),
      settings_(options.settings ? *options.settings : SettingsStore::standard()),
      runtime_(options.runtime ? *options.runtime : Runtime::shared()),
      relayEndpoints_(options.relayEndpoints ? std::move(*options.relayEndpoints)
                                             : RelayEndpoints::all()),
      engineOptions_(std::move(options.engine)),
      printerBrowser_(std::move(options.printerBrowser)),
      loopPause_(options.loopPause),
      engineFailed_(std::move(options.engineFailed)),
      printers_(std::make_unique<PrinterStore>(home_, clock_, runtime_)),
      lastRelayCheck_(-std::numeric_limits<double>::infinity()) {
  // The engine reads the retention and the sender name from the same settings
  // the model and the views use.
  if (!engineOptions_.settings) engineOptions_.settings = &settings_;
  for (const auto& endpoint : relayEndpoints_) {
    RelayHealth health;
    health.id = endpoint.id;
    health.url = endpoint.url;
    relays_.push_back(std::move(health));
  }
  // Strict reads: a value of another type counts as absent, an empty array is
  // an empty set. Nothing is written back here.
  if (auto hidden = settings_.stringArray(hiddenKey)) hiddenPrinterIDs_ = asSet(std::move(*hidden));
  if (auto listed = settings_.stringArray(listedKey)) listedPrinterIDs_ = asSet(std::move(*listed));
  if (auto names = settings_.stringMap(localNamesKey)) localPrinterNames_ = std::move(*names);
  installer_ =
      std::make_unique<SystemPrinterInstaller>(settings_, std::move(options.installer), runtime_);
}

ApplicationModel::~ApplicationModel() = default;

void ApplicationModel::reportSettingsProblem() {
  auto problem = settings_.problem();
  if (problem && problem != settingsProblemShown_) setError(*problem);
  settingsProblemShown_ = std::move(problem);
}

void ApplicationModel::notify(Signal<>& signal, Field which) {
  signal.emit();
  changed.emit(which);
}

void ApplicationModel::setError(std::optional<std::string> error) {
  assign(error_, std::move(error), errorChanged, Field::error);
}

void ApplicationModel::setInvitation(std::optional<std::string> invitation) {
  assign(invitation_, std::move(invitation), invitationChanged, Field::invitation);
}

void ApplicationModel::setHiddenPrinterIDs(std::set<std::string> ids) {
  assignHidden(std::move(ids));
}

void ApplicationModel::setListedPrinterIDs(std::optional<std::set<std::string>> ids) {
  assignListed(std::move(ids));
}

void ApplicationModel::setLocalPrinterNames(std::map<std::string, std::string> names) {
  assignLocalNames(std::move(names));
}

// The three persisted fields are stored on every assignment, after the field
// holds the new value; an equal value is stored again but signals nothing.
void ApplicationModel::assignHidden(std::set<std::string> ids) {
  bool same = hiddenPrinterIDs_ == ids;
  hiddenPrinterIDs_ = std::move(ids);
  settings_.setStringArray(hiddenKey, asArray(hiddenPrinterIDs_));
  if (!same) notify(hiddenPrinterIDsChanged, Field::hiddenPrinterIDs);
}

void ApplicationModel::assignListed(std::optional<std::set<std::string>> ids) {
  bool same = listedPrinterIDs_ == ids;
  listedPrinterIDs_ = std::move(ids);
  if (listedPrinterIDs_)
    settings_.setStringArray(listedKey, asArray(*listedPrinterIDs_));
  else
    settings_.remove(listedKey);
  if (!same) notify(listedPrinterIDsChanged, Field::listedPrinterIDs);
}

void ApplicationModel::assignLocalNames(std::map<std::string, std::string> names) {
  bool same = localPrinterNames_ == names;
  localPrinterNames_ = std::move(names);
  settings_.setStringMap(localNamesKey, localPrinterNames_);
  if (!same) notify(localPrinterNamesChanged, Field::localPrinterNames);
}

void ApplicationModel::setActivationHook(std::function<void()> activate) {
  activate_ = std::move(activate);
}

void ApplicationModel::openSystemPrinterBrowser() {
  if (activate_) activate_();
  int status = printerBrowser_.open();
  if (status != 0)
    setError(std::string(AppText::printerBrowserFailed) + std::to_string(status) +
             AppText::printerBrowserFailedEnd);
}

void ApplicationModel::launch(asio::awaitable<void> operation, std::function<void()> done) {
  asio::co_spawn(home_, std::move(operation), [done = std::move(done)](std::exception_ptr failure) {
    if (!failure && done) done();
  });
}

std::string ApplicationModel::name(const std::string& connectionID) const {
  for (const auto& connection : connections_)
    if (connection.id == connectionID) return connection.name;
  return AppText::remotePrinter;
}

}  // namespace kv
