#include "kerv/stacking_chain.h"

#include <Eigen/Dense>
#include <algorithm>
#include <map>

namespace kerv {

namespace {

// A state of the whole chain, orientation and context, as one number.
std::size_t indexOf(int orientation, std::size_t context) { return context * 6 + static_cast<std::size_t>(orientation); }

// The strongly connected parts of the graph of the reached states (Tarjan),
// each as the list of its states.
std::vector<std::vector<std::size_t>> connectedParts(const std::vector<std::vector<std::size_t>>& next,
                                                     const std::vector<std::size_t>& nodes) {
    std::map<std::size_t, std::size_t> order, low;
    std::vector<std::size_t> stack;
    std::vector<bool> onStack(next.size(), false);
    std::vector<std::vector<std::size_t>> parts;
    std::size_t counter = 0;
    // Iterative, so that a long period cannot run out of stack.
    struct Frame {
        std::size_t node, edge;
    };
    for (const std::size_t root : nodes) {
        if (order.count(root)) continue;
        std::vector<Frame> frames{{root, 0}};
        order[root] = low[root] = counter++;
        stack.push_back(root);
        onStack[root] = true;
        while (!frames.empty()) {
            Frame& frame = frames.back();
            if (frame.edge < next[frame.node].size()) {
                const std::size_t to = next[frame.node][frame.edge++];
                if (!order.count(to)) {
                    order[to] = low[to] = counter++;
                    stack.push_back(to);
                    onStack[to] = true;
                    frames.push_back({to, 0});
                } else if (onStack[to]) {
                    low[frame.node] = std::min(low[frame.node], order[to]);
                }
                continue;
            }
            const std::size_t node = frame.node;
            frames.pop_back();
            if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[node]);
            if (low[node] == order[node]) {
                std::vector<std::size_t> part;
                std::size_t member = 0;
                do {
                    member = stack.back();
                    stack.pop_back();
                    onStack[member] = false;
                    part.push_back(member);
                } while (member != node);
                parts.push_back(std::move(part));
            }
        }
    }
    return parts;
}

}  // namespace

StackingChain::StackingChain(StackingRule rule) : rule_(std::move(rule)) {
    checkStackingRule(rule_);
    const std::size_t contexts = rule_.contexts.size();
    const std::size_t all = contexts * 6;
    // Every step of every state of the whole chain, by the state it leaves.
    std::vector<std::vector<std::size_t>> next(all);
    const auto stepTarget = [&](std::size_t state, const StackingStep& step) {
        const int orientation = static_cast<int>(state % 6);
        return indexOf((orientation + step.symbol) % 6, step.next);
    };
    for (std::size_t s = 0; s < all; ++s) {
        for (const StackingStep& step : rule_.contexts[s / 6].steps) next[s].push_back(stepTarget(s, step));
    }

    // The states a stack from orientation 0 at the first context reaches.
    std::vector<bool> reached(all, false);
    std::vector<std::size_t> reachedStates{indexOf(0, 0)};
    reached[indexOf(0, 0)] = true;
    for (std::size_t i = 0; i < reachedStates.size(); ++i) {
        for (const std::size_t to : next[reachedStates[i]]) {
            if (!reached[to]) {
                reached[to] = true;
                reachedStates.push_back(to);
            }
        }
    }
    for (std::size_t c = 0; c < contexts; ++c) {
        bool any = false;
        for (int o = 0; o < 6; ++o) any = any || reached[indexOf(o, c)];
        if (!any) unreached_.push_back(c);
    }

    // The law of a layer drawn at random: the mean over the layers of the
    // laws from the start. A stack ends up in one of the closed parts of the
    // graph (those it never leaves), each with a chance, and is then spread
    // over it by that part's stationary law.
    const std::vector<std::vector<std::size_t>> parts = connectedParts(next, reachedStates);
    std::vector<int> partOf(all, -1);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        for (const std::size_t s : parts[p]) partOf[s] = static_cast<int>(p);
    }
    std::vector<bool> closed(parts.size(), true);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        for (const std::size_t s : parts[p]) {
            for (const std::size_t to : next[s]) closed[p] = closed[p] && partOf[to] == static_cast<int>(p);
        }
    }
    const auto probabilityOf = [&](std::size_t s, std::size_t k) { return rule_.contexts[s / 6].steps[k].probability; };

    // The chance of ending in each closed part: from the passing states T,
    // x = (I − Q)⁻¹ r, Q the steps within T and r those into the part.
    std::vector<std::size_t> passing;
    std::map<std::size_t, Eigen::Index> passingIndex;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        if (closed[p]) continue;
        for (const std::size_t s : parts[p]) {
            passingIndex[s] = static_cast<Eigen::Index>(passing.size());
            passing.push_back(s);
        }
    }
    std::vector<double> chanceOfPart(parts.size(), 0.0);
    const std::size_t start = indexOf(0, 0);
    if (closed[static_cast<std::size_t>(partOf[start])]) {
        chanceOfPart[static_cast<std::size_t>(partOf[start])] = 1;
    } else {
        const auto t = static_cast<Eigen::Index>(passing.size());
        Eigen::MatrixXd q = Eigen::MatrixXd::Identity(t, t);
        Eigen::MatrixXd into = Eigen::MatrixXd::Zero(t, static_cast<Eigen::Index>(parts.size()));
        for (Eigen::Index i = 0; i < t; ++i) {
            const std::size_t s = passing[static_cast<std::size_t>(i)];
            for (std::size_t k = 0; k < next[s].size(); ++k) {
                const std::size_t to = next[s][k];
                const auto p = static_cast<std::size_t>(partOf[to]);
                if (closed[p]) {
                    into(i, static_cast<Eigen::Index>(p)) += probabilityOf(s, k);
                } else {
                    q(i, passingIndex.at(to)) -= probabilityOf(s, k);
                }
            }
        }
        const Eigen::MatrixXd chances = q.fullPivLu().solve(into);
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (closed[p]) chanceOfPart[p] = std::max(0.0, chances(passingIndex.at(start), static_cast<Eigen::Index>(p)));
        }
    }

    // Each closed part's stationary law: π (P − I) = 0 with Σ π = 1, the
    // last equation replaced by the sum.
    std::vector<double> weight(all, 0.0);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        if (!closed[p] || chanceOfPart[p] <= 0) continue;
        std::vector<std::size_t> members = parts[p];
        std::sort(members.begin(), members.end());
        const auto n = static_cast<Eigen::Index>(members.size());
        std::map<std::size_t, Eigen::Index> at;
        for (Eigen::Index i = 0; i < n; ++i) at[members[static_cast<std::size_t>(i)]] = i;
        Eigen::MatrixXd system = -Eigen::MatrixXd::Identity(n, n);  // (P − I)ᵀ
        for (Eigen::Index i = 0; i < n; ++i) {
            const std::size_t s = members[static_cast<std::size_t>(i)];
            for (std::size_t k = 0; k < next[s].size(); ++k) system(at.at(next[s][k]), i) += probabilityOf(s, k);
        }
        system.row(n - 1).setOnes();
        Eigen::VectorXd right = Eigen::VectorXd::Zero(n);
        right(n - 1) = 1;
        const Eigen::VectorXd law = system.fullPivLu().solve(right);
        for (Eigen::Index i = 0; i < n; ++i) {
            weight[members[static_cast<std::size_t>(i)]] += chanceOfPart[p] * std::max(0.0, law(i));
        }
    }

    // The states reached, by orientation then context, and their events.
    std::vector<std::size_t> kept;
    for (int o = 0; o < 6; ++o) {
        for (std::size_t c = 0; c < contexts; ++c) {
            if (reached[indexOf(o, c)]) kept.push_back(indexOf(o, c));
        }
    }
    std::vector<std::size_t> stateOf(all, static_cast<std::size_t>(-1));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        stateOf[kept[i]] = i;
        if (kept[i] == start) start_ = i;
        const int orientation = static_cast<int>(kept[i] % 6);
        states_.push_back({orientation, kept[i] / 6, weight[kept[i]]});
        orientationMask_ |= 1U << orientation;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::vector<StackingStep>& steps = rule_.contexts[kept[i] / 6].steps;
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const std::size_t to = stateOf[next[kept[i]][k]];
            // Every state a step leads to was reached.
            events_.push_back({i, to, steps[k].probability, steps[k].symbol, steps[k].shift});
        }
    }
}

}  // namespace kerv
