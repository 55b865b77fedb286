#pragma once
// The texts behind the map window: stored position texts in decimal degrees, the page shown in
// the window, and the address of the same place on the web map.

#include <QString>

namespace ui {

// A stored position such as "N55°45.1234'" in decimal degrees: degrees (after the hemisphere
// letter, up to the first "°") plus minutes (after it, without the last character) / 60,
// rounded to 6 decimals, halves to even, written with a point and up to 15 significant digits
// ("55.752057", "37"). The hemisphere is not evaluated. "0" when the text cannot be read.
// Independent of every locale and format setting.
QString CoordToDegrees(const QString& stored);

// The map page for the two degree texts: it loads the map API script from
// https://<scriptHost>/2.0-stable/ and calls initialize(lat,lon,16) when loaded.
QString MapPageText(const QString& lat, const QString& lon, const QString& scriptHost);

// The web map's address of the stored position: longitude first, zoom 18.
QString WebMapAddress(const QString& siteHost, const QString& storedLat, const QString& storedLon);

}  // namespace ui
