#pragma once

#include "SampleCatalog.h"
#include "SandboxHttp.h"

#include <optional>

namespace zrp::sandbox {

// The funders service and the network's web pages.
//
// Funders: GET "/funding/underwriters/<PROGRAM NOLA>/[<VIDEO NOLA>/]?r=<number>" answers a
// script snippet (text/javascript) that writes the program's funders, each a link to its page
// here. Programs without funders answer the snippet of the grey "no funders" image
// ("817-grey.gif"). r must be a decimal number (it keeps caches from answering), the program
// NOLA root one of the catalog's and the video NOLA root that program's own; otherwise 400 or
// 404.
//
// Web pages: GET "/web/<path>" answers a small HTML page for any path of letters, digits, "-",
// "_", "." and "/": program sites, shop and DVD pages, funders' pages, the membership page.
class FundingService
{
public:
    explicit FundingService(const SampleCatalog* catalog) : m_catalog(catalog) {}

    // The answer when the path is one of these services'; none otherwise.
    std::optional<HttpReply> route(const HttpRequest& request) const;

    // Whether a program (by its NOLA root) has funders; a quarter of them have none.
    bool hasFunders(const QString& nolaRoot) const;
    // The funders' names of a program, in the order they are written.
    QStringList funders(const QString& nolaRoot) const;

private:
    HttpReply fundingReply(const HttpRequest& request) const;
    HttpReply webPage(const HttpRequest& request) const;
    const SampleCatalog* m_catalog;
};

} // namespace zrp::sandbox
