// Pages of the configuration site that carry current values: the tree menu, the
// controller list and the three settings forms. Every value placed into a page is
// escaped for where it lands (HTML text, attribute, or a script string).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "CBaseHttpProxyServer.h"
#include "OutboxSpool.h"

// What a page is built from besides the configuration file.
struct SiteView {
    bool running = false;  // only a running server lists controllers
    std::vector<ControllerPtr> controllers;
    LocalAddressList addresses;  // "0.0.0.0", "127.0.0.1", then the adapters
    bool proxyTls = false;       // the proxy ports speak HTTPS
};

SiteView TakeSiteView(CBaseHttpProxyServer& server);

std::string BuildTreeMenuPage(const SiteView& view);
std::string BuildControllerListPage(const SiteView& view);
std::string BuildGeneralForm(const SiteView& view);
// outbox: the mails the alert mail outbox holds, listed near the page's end.
std::string BuildMailForm(const std::vector<OutboxEntry>& outbox = {});
std::string BuildSnmpTrapForm();
// The banner frame; the warnings (ExposureWarnings) are shown over it when there are any.
std::string BuildTitlePage(const std::vector<std::string>& warnings);

// Confirmation forms, sent as written.
extern const char* const kRescanPage;
extern const char* const kSupportDataPage;

// The host that links to controller proxy ports name, from BindingIp and the address list.
std::string LinkHost(const LocalAddressList& addresses);

// A page's values by placeholder name.
using PageValues = std::map<std::string, std::string, std::less<>>;

// Replaces each "{{name}}" of the template (from the web folder's templates/) with its value.
// Values are inserted as given; callers escape them. A placeholder without a value, or a
// value without a placeholder, is a fault in the program and throws std::logic_error, so
// a page can never come out with its fields shifted or silently empty.
std::string FillTemplate(std::string_view pageTemplate, const PageValues& values);
