/*
 * Supplies a vorn2_report with its own coded name and the file prefix "dm"; all other work goes to
 * the base.
 */
#include "report/dm_report.h"

#include <new>

const char *const dm_report::cod_name = "com.corvex.zq.cmObjects.CmDMReport";

extern "C" ULVEX_EXPORT codable *make_CmDMReport() { return dm_report::build(); }

codable *dm_report::build() { return new (std::nothrow) dm_report(); }

// Set in the body, after the base constructor has run, so it replaces whatever prefix the base
// chose.
dm_report::dm_report() { file_prefix = "dm"; }

dm_report::dm_report(log_protocol *p) : vorn2_report(p) { file_prefix = "dm"; }

// Does not set the prefix again; that is left to the base copy.
dm_report::dm_report(const dm_report &r) : vorn2_report(r) {}

dm_report::~dm_report() {}

codable *dm_report::clone() const { return new (std::nothrow) dm_report(*this); }

const char *dm_report::codable_name() const { return cod_name; }

codable *dm_report::decode_object(decoder &d, zlong version) { return vorn2_report::decode_object(d, version); }

void dm_report::encode_object(encoder &e) const { vorn2_report::encode_object(e); }

void dm_report::import(importer &) {}

void dm_report::export_(exporter &) {}

zlong dm_report::codable_version() const { return 1; }
