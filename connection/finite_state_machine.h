// TFiniteStateMachine: a transition table of numbered states, each row a
// handler of the owner and the state that follows. Stepping sets the next
// state first and then runs the handler, which may set the state again; a
// state without a row does nothing. Used from the owner's thread only.
#pragma once
#include <vector>

namespace Qorva {

template <class Owner>
class TFiniteStateMachine {
public:
    using Handler = void (Owner::*)();

    struct Transition {
        int nState;
        Handler handler;
        int nNextState;
    };

    // Replaces the table. 1 on success; 0 (empty table) when it cannot be stored.
    int SetTransitions(const Transition* rows, int count) noexcept {
        try {
            m_table.assign(rows, rows + count);
            return 1;
        } catch (...) {
            m_table.clear();
            return 0;
        }
    }

    int CurrentState() const noexcept { return m_nState; }
    void SetCurrentState(int state) noexcept { m_nState = state; }

    // Runs the row of the current state, if any.
    void Step() {
        for (const Transition& row : m_table) {
            if (row.nState != m_nState)
                continue;
            const Handler handler = row.handler;  // the handler may rebuild the table
            m_nState = row.nNextState;
            (static_cast<Owner*>(this)->*handler)();
            return;
        }
    }

protected:
    explicit TFiniteStateMachine(int initialState) noexcept : m_nState(initialState) {}
    ~TFiniteStateMachine() = default;

private:
    std::vector<Transition> m_table;
    int m_nState;
};

}  // namespace Qorva
