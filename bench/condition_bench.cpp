// A typical action condition evaluated through a chain of seven variable
// lists, as the action walk evaluates one for each action. The anchor does
// the same work in plain C++: seven standard hash maps searched in turn,
// fnmatch for LIKE and strtod for the numbers.
#include <benchmark/benchmark.h>

#include <fnmatch.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/variable_list.h"
#include "rules/condition.h"
#include "rules/expression.h"
#include "text/ustring.h"

namespace {

const char k_condition[] =
    "($(os_name) LIKE 'Linux*' AND $(os_level) >= 5) OR $(force) == true OR "
    "$(installed_software) >= 'base^2.1'";

const int k_lists = 7;
const int k_names_per_list = 40;

// Seven lists, head first; the condition's names sit in the last ones, as
// the built-in, environment and package variables do behind the others.
struct chain {
    variable_list *head = nullptr;
    std::vector<variable_list *> lists;  // borrowed: head owns them all
    std::vector<std::unordered_map<std::string, std::string>> maps;

    chain() : lists(k_lists), maps(k_lists) {
        variable_list *next = nullptr;
        for (int i = k_lists - 1; i >= 0; --i) {
            variable_list *l = new variable_list(next);
            for (int k = 0; k < k_names_per_list; ++k) {
                std::string n = "list" + std::to_string(i) + "_name" + std::to_string(k);
                std::string v = "/opt/product/value/" + std::to_string(k);
                l->put(ustring(n.c_str()), ustring(v.c_str()));
                maps[i][n] = v;
            }
            lists[i] = l;
            next = l;
        }
        head = next;
        add(6, "os_name", "Linux-x86_64");
        add(6, "os_level", "4");
        add(5, "force", "false");
        add(4, "installed_software", "#installed_software#tools^1.0;base^2.3;extra^0.9");
    }
    ~chain() { delete head; }

    void add(int list, const char *name, const char *value) {
        lists[list]->put(ustring(name), ustring(value));
        maps[list][name] = value;
    }

    const std::string *find(const std::string &name) const {
        for (const auto &m : maps) {
            auto it = m.find(name);
            if (it != m.end()) return &it->second;
        }
        return nullptr;
    }
};

void BM_ConditionEvaluate(benchmark::State &state) {
    chain c;
    int holds = 0;
    for (auto _ : state) {
        condition cond{ustring(k_condition)};
        expression::variable_scope scope(c.head);
        holds += cond.evaluate(nullptr);
    }
    if (holds != (int)state.iterations()) state.SkipWithError("the condition should hold");
}
BENCHMARK(BM_ConditionEvaluate);

void BM_ConditionCheckSyntax(benchmark::State &state) {
    for (auto _ : state) {
        condition cond{ustring(k_condition)};
        benchmark::DoNotOptimize(cond.check_syntax());
    }
}
BENCHMARK(BM_ConditionCheckSyntax);

// The anchor: the same lookups and comparisons written by hand.
int plain_condition(const chain &c) {
    const std::string *os = c.find("os_name");
    const std::string *level = c.find("os_level");
    const std::string *force = c.find("force");
    const std::string *sw = c.find("installed_software");
    int a = os != nullptr && fnmatch("Linux*", os->c_str(), 0) == 0;
    int b = level != nullptr && std::strtod(level->c_str(), nullptr) >= 5;
    int f = force != nullptr && *force == "true";
    int s = 0;
    if (sw != nullptr) {
        std::string items = sw->substr(20);
        size_t at = 0;
        while (at < items.size()) {
            size_t end = items.find(';', at);
            if (end == std::string::npos) end = items.size();
            std::string item = items.substr(at, end - at);
            if (item.compare(0, 5, "base^") == 0 && strverscmp(item.c_str() + 5, "2.1") >= 0) s = 1;
            at = end + 1;
        }
    }
    return (a && b) || f || s;
}

void BM_ConditionAnchorPlainCpp(benchmark::State &state) {
    chain c;
    int holds = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&c);
        holds += plain_condition(c);
    }
    if (holds != (int)state.iterations()) state.SkipWithError("the condition should hold");
}
BENCHMARK(BM_ConditionAnchorPlainCpp);

}  // namespace
