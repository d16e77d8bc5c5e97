// What one stage of an operation's run ends with, for the run to publish
// into the package (operation_run). A field left `unchanged` keeps the
// package's value; `stops` ends the run after the stage with the published
// result.
#ifndef ULVEX_PACKAGE_STAGE_OUTCOME_H
#define ULVEX_PACKAGE_STAGE_OUTCOME_H

struct stage_outcome {
    static constexpr int unchanged = -1;
    int result = unchanged;
    int error_type = unchanged;
    int warned = 0;
    int stops = 0;

    // Nothing to report: the run goes on as it stands.
    static stage_outcome go_on() { return stage_outcome(); }
    // The result only (a walk's or a check's), the error type left alone.
    static stage_outcome with_result(int r) {
        stage_outcome o;
        o.result = r;
        return o;
    }
    // A failure: result and error type.
    static stage_outcome failed(int r, int type) {
        stage_outcome o;
        o.result = r;
        o.error_type = type;
        return o;
    }
    // The error type only; the result stays.
    static stage_outcome with_error_type(int type) {
        stage_outcome o;
        o.error_type = type;
        return o;
    }
    // The same outcome, ending the run.
    stage_outcome ending() const {
        stage_outcome o = *this;
        o.stops = 1;
        return o;
    }
    stage_outcome warning_kept() const {
        stage_outcome o = *this;
        o.warned = 1;
        return o;
    }
};

#endif
