#pragma once

// Interleaved timing: every contender runs once per round, so that a busy moment of a shared
// machine hits all of them alike. Prints the median of each and its ratio to a reference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

class Rounds {
public:
    // Adds a contender; `run` returns false when it failed (its figure is then not shown).
    void Add(std::string name, std::function<bool()> run) {
        contenders_.push_back({std::move(name), std::move(run), {}, false});
    }

    void Run(int rounds) {
        for (int r = 0; r < rounds; ++r)
            for (auto& c : contenders_) {
                const auto start = std::chrono::steady_clock::now();
                const bool ok = c.run();
                const double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                c.failed = c.failed || !ok;
                c.seconds.push_back(s);
            }
    }

    double Median(const std::string& name) const {
        for (const auto& c : contenders_)
            if (c.name == name && !c.failed && !c.seconds.empty()) {
                std::vector<double> s = c.seconds;
                std::sort(s.begin(), s.end());
                return s[s.size() / 2];
            }
        return -1.0;
    }

    // One line per contender: median, min and max seconds, and `unit` per second when given.
    void Print(double units = 0.0, const char* unit = "") const {
        for (const auto& c : contenders_) {
            if (c.failed) {
                std::printf("  %-44s FAILED\n", c.name.c_str());
                continue;
            }
            const double med = Median(c.name);
            const auto [lo, hi] = std::minmax_element(c.seconds.begin(), c.seconds.end());
            std::printf("  %-44s median %8.4f s  (min %.4f, max %.4f)", c.name.c_str(), med, *lo,
                        *hi);
            if (units > 0)
                std::printf("  %8.1f %s/s", units / med, unit);
            std::printf("\n");
        }
    }

    // "name / reference" of the medians: above 1 means slower than the reference.
    void Ratio(const std::string& name, const std::string& reference, const char* goal) const {
        const double a = Median(name);
        const double b = Median(reference);
        if (a < 0 || b < 0) {
            std::printf("  ratio %s / %s: n/a\n", name.c_str(), reference.c_str());
            return;
        }
        std::printf("  time ratio %s / %s = %.2f   (goal: %s)\n", name.c_str(), reference.c_str(),
                    a / b, goal);
    }

private:
    struct Contender {
        std::string name;
        std::function<bool()> run;
        std::vector<double> seconds;
        bool failed;
    };
    std::vector<Contender> contenders_;
};
