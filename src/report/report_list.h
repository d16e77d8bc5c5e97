// A report that stands for several: the host gathers reports of any class,
// sets what they share in one call and hands the list on wherever one report
// is expected. Delivery, listing, removal, the shared setters and the
// notification policy are asked of every member in member order; only the
// members travel (field 100, a collection). The list's own report part is
// never sent.
//
// The list owns its members. Every member owns its own protocol: set_protocol
// gives each member a clone, so no protocol is shared or freed twice.
// createNotificationPolicy hands the members over to their policies: the
// list holds none of them afterwards.
#ifndef ULVEX_REPORT_REPORT_LIST_H
#define ULVEX_REPORT_REPORT_LIST_H

#include "codable/vector.h"
#include "report/report.h"

class ULVEX_EXPORT report_list : public report {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmReportList"

    // The message layer, above this one, registers how a list of policies is
    // made (a new empty ZRPNotificationList) and how a policy is added at its
    // end; until then createNotificationPolicy gives none.
    typedef NotificationPolicy *(*policy_list_maker)();
    typedef void (*policy_list_adder)(NotificationPolicy *list, NotificationPolicy *policy);
    static void set_policy_list_maker(policy_list_maker make, policy_list_adder add);

    report_list();
    // l's report part, then a clone of each member.
    report_list(const report_list &l);

    // codable slots, in order
    codable *clone() const override;
    ~report_list() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // report slots that act on every member (the list's own value stays)
    void set_endpoint_guid(const ustring &v) override;
    void set_endpoint_name(const ustring &v) override;
    void set_endpoint_id(const ustring &v) override;
    void set_spo_oid(const ustring &v) override;
    void set_base_name(const ustring &v) override;
    void set_base_version(const ustring &v) override;
    void set_base_oid(const ustring &v) override;
    void set_origin_user(const ustring &v) override;
    // A new ZRPNotificationList holding each member's policy in member order;
    // the members go to their policies. Null while no maker is registered.
    NotificationPolicy *createNotificationPolicy() override;
    void set_data(_sequence_BXQ_Vorn2_Property *props, _sequence_sequence_BXQ_Vorn2_Property *list) override;
    // Member by member; stops after a member that leaves the writer in error.
    void to_text(filter &f, ustring_writer &w, formatter &fmt) override;
    void remove(filter &f, ustring_writer &w, formatter &fmt) override;
    void do_log() override;
    // Takes p over: each member gets a clone of it, and p is destroyed.
    void set_protocol(log_protocol *p) override;
    void set_factory(log_protocol_factory *f) override;
    // The sum of the members' results.
    int add_fail_good_targets(void *a, void *b) override;

    // own slot
    // Appends a clone of r; the caller keeps r. Null is ignored.
    virtual void add(report *r);

    // Appends a clone of each member of l, in l's order (l itself: the
    // members it held when the call began).
    void add_list(report_list *l);
    int size() const { return _reports.size(); }
    // Borrowed; 0 <= i < size().
    report *operator[](int i) const { return static_cast<report *>(_reports[i]); }

    using report::set_user_name;
    // Every member whose endpoint id equals endpoint_id gets user_name.
    void set_user_name(const ustring &endpoint_id, const ustring &user_name);

    static codable *build();

private:
    report_list &operator=(const report_list &) = delete;
    void clear();

    vector _reports;  // owning; every element is a report

    static policy_list_maker _make_list;
    static policy_list_adder _add_to_list;
};

extern "C" ULVEX_EXPORT codable *make_CmReportList();

#endif
