/*
 * Runs the wired remote link: bytes from the UART reader are cut into lines and parsed with the
 * wired rules. Each line becomes a request in a bounded queue, an error record, or a unit reply
 * that updates the cached unit values and may acknowledge a pending D exchange. The owner window
 * gets a posted message per queued request and drains the queue with TakeRequest, which also sends
 * queued error records and skips first-number requests while streaming. Exchange sends a D frame
 * and waits for the matching reply code, widening the queue meanwhile so the reader can reach that
 * reply. Open must come before use, and Close wakes blocked queuers before the port stops.
 */
#include "app/LinkPort.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/RemoteFields.h"
#include "app/Settings.h"
#include "radiolink/UartPort.h"

namespace {

// Parser rules for the wired line; ParseFrame builds them anew for each frame.
qrxframe::Rules WiredRules() {
    qrxframe::Rules rules;
    rules.answerBadHead = true;
    rules.linkParam = 0;
    rules.fieldNeedsComma = true;
    rules.unitReplies = true;
    return rules;
}

}  // namespace

CLinkPort::CLinkPort(HWND owner, SettingsRecord* settings)
    : m_hOwner(owner), m_pSettings(settings), m_pPort(nullptr), m_cutter(true), m_nQueueHead(0), m_nQueueCount(0), m_bClosing(false), m_bExchanging(false), m_nAwaited(-1), m_bAcked(false),
      m_bUnitConnected(0), m_byUnitStatus(0), m_wUnitVolts(0), m_wUnitAmps(0) {
    // The critical section serialises Exchange calls; the queue and acknowledgement state use
    // their own mutexes.
    InitializeCriticalSection(&m_exchangeLock);
}

CLinkPort::~CLinkPort() {
    Close();
    DeleteCriticalSection(&m_exchangeLock);
}

int CLinkPort::Open(int port, DWORD baudRate, BYTE dataBits, BYTE stopBits, BYTE parity) {
    // Any earlier port is closed first, and m_bClosing is cleared under the queue lock so Queue
    // waits for room again instead of dropping requests after the last Close.
    Close();
    m_cutter.Reset();
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_bClosing = false;
    }
    // OnBytes receives this object as its context, so the port's reader feeds this object's
    // cutter.
    m_pPort = new CUartPort(OnBytes, this);
    if (!m_pPort->Open(port, baudRate, 0, dataBits, stopBits, parity)) {
        // Close deletes the half-opened port and leaves m_pPort null, so IsOpen and Write report
        // nothing.
        Close();
        return 0;
    }
    return 1;
}

void CLinkPort::Close() {
    // The port's reader is joined before the port closes: nothing is cut or parsed after.
    if (!m_pPort) return;
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        // Closing is set and the waiters woken before the port is joined: a reader blocked in
        // Queue on a full ring then returns at once instead of holding up the join.
        m_bClosing = true;
    }
    m_queueRoom.notify_all();
    m_pPort->Close();
    delete m_pPort;
    m_pPort = nullptr;
}

BOOL CLinkPort::IsOpen() const { return m_pPort && m_pPort->IsOpen(); }

DWORD CLinkPort::Write(const BYTE* bytes, DWORD length) {
    // CUartPort writes under its own lock: the UI and operation threads never mix their frames.
    return m_pPort ? m_pPort->Write(bytes, length) : 0;
}

void CLinkPort::OnBytes(void* context, const BYTE* data, DWORD length) {
    // Static callback handed to CUartPort; it runs on the port's reader.
    static_cast<CLinkPort*>(context)->Feed(data, length);
}

void CLinkPort::Feed(const BYTE* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (m_cutter.Push(bytes[i])) ParseFrame(m_cutter.Line(), m_cutter.Length());
}

void CLinkPort::ParseFrame(const BYTE* frame, size_t length) {
    // B0 is judged when it is taken, after the B1 or B2 before it has run.
    qrxframe::Request r;
    qrxframe::ParseLine(frame, length, false, WiredRules(), r);
    switch (r.outcome) {
        case qrxframe::Outcome::Error:
            QueueError(r.error);
            return;
        case qrxframe::Outcome::Unit:
            OnUnitReply(frame, length, r.unit);
            return;
        case qrxframe::Outcome::Request: {
            LinkRequest q;
            q.message = r.message;
            q.param = r.param;
            // hasField is set only for a field parameter; the field bytes are copied whole either
            // way.
            q.hasField = r.kind == qrxframe::Param::Field;
            std::memcpy(q.field, r.field, sizeof q.field);
            Queue(q);
            return;
        }
        // Other outcomes are dropped without a reply.
        default:
            return;
    }
}

void CLinkPort::OnUnitReply(const BYTE* frame, size_t length, int code) {
    UnitReply reply;
    const char* line = reinterpret_cast<const char*>(frame);
    // Codes 1 and 2 carry nothing to parse; any other code whose reply does not parse is answered
    // with an error and acknowledges nothing.
    if (code != 1 && code != 2 && !ParseUnitReply(line, length, code, &reply)) {
        QueueError(qrxframe::kErrorCode);
        return;
    }
    if (code == 0) m_byUnitStatus = reply.status;
    if (code == 3) {
        m_byUnitStatus = reply.status;
        m_wUnitVolts = reply.volts;
        m_wUnitAmps = reply.amps;
        g_byUnitWatchdog = 0;
    }
    if (code == 4) {
        // Code 4 never acknowledges an exchange; with first field 11 it queues a stop for the
        // dispatcher.
        if (reply.first == 11) {
            LinkRequest stop;
            stop.message = WM_PCCOMM_UNIT_STOP;
            Queue(stop);
        }
        return;
    }
    // Only the code of the exchange in progress counts: a late answer to an earlier one is stale.
    std::lock_guard<std::mutex> hold(m_ackLock);
    // Example: while SendD1 waits, m_nAwaited is 1, so a code 1 reply wakes it and a code 0 reply
    // only updates the status.
    if (code == m_nAwaited) {
        m_bAcked = true;
        m_ackCond.notify_all();
    }
}

void CLinkPort::QueueError(int code) {
    // Without an owner nothing is taken in turn: the record goes at once.
    if (!m_hOwner) {
        SendError(code);
        return;
    }
    // Posted under the first request number, so the owner's remote handler takes it in its turn.
    LinkRequest error;
    error.message = qrxframe::kFirstMessage;
    // TakeRequest sees the nonzero error and sends the record itself, so it keeps its place among
    // the requests.
    error.error = code;
    Queue(error);
}

void CLinkPort::Queue(const LinkRequest& request) {
    {
        std::unique_lock<std::mutex> hold(m_queueLock);
        // Past the queue's size only while a D exchange waits: its answer is behind these frames, and
        // the line brings no more than its time allows.
        m_queueRoom.wait(hold, [this] {
            return m_bClosing || m_nQueueCount < LINK_QUEUE_SIZE ||
                   (m_bExchanging && m_overflow.size() < LINK_OVERFLOW_LIMIT);
        });
        // A closing port drops the request and posts nothing.
        if (m_bClosing) return;
        if (m_nQueueCount < LINK_QUEUE_SIZE) {
            // The tail slot is head plus count wrapped: with head 6, count 3 and a ring of 8, the
            // request goes into slot 1.
            m_queue[(m_nQueueHead + m_nQueueCount) % LINK_QUEUE_SIZE] = request;
            ++m_nQueueCount;
        } else {
            m_overflow.push_back(request);
        }
    }
    // The post happens outside the lock and carries only the message number and
    // LINK_QUEUED_REQUEST; the request itself stays queued for TakeRequest.
    if (m_hOwner) PostMessageW(m_hOwner, request.message, 0, LINK_QUEUED_REQUEST);
}

BOOL CLinkPort::TakeRequest(LinkRequest* out) {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_queueLock);
            if (m_nQueueCount == 0) return FALSE;
            *out = m_queue[m_nQueueHead];
            m_nQueueHead = (m_nQueueHead + 1) % LINK_QUEUE_SIZE;
            --m_nQueueCount;
            // Taking the head frees exactly one slot, so the oldest overflow entry moves into the
            // tail and order is kept; overflow only fills while the ring is full.
            if (!m_overflow.empty()) {
                m_queue[(m_nQueueHead + m_nQueueCount) % LINK_QUEUE_SIZE] = m_overflow.front();
                ++m_nQueueCount;
                m_overflow.pop_front();
            }
        }
        // Wakes one Queue call waiting for room.
        m_queueRoom.notify_one();
        if (out->error) {
            SendError(out->error);
            continue;
        }
        const bool streaming =
            m_pSettings && std::atomic_ref<DWORD>(m_pSettings->dwRemoteStreaming).load(std::memory_order_relaxed);
        // While streaming is on, requests under the first request number are skipped; error
        // entries share that number but were already sent above.
        if (streaming && out->message == qrxframe::kFirstMessage) continue;
        return TRUE;
    }
}

void CLinkPort::SetExchanging(bool on) {
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_bExchanging = on;
    }
    // Only turning the exchange on widens Queue's condition, so only then are waiters woken.
    if (on) m_queueRoom.notify_all();
}

int CLinkPort::SendRecord(const char* body) {
    // Nothing is sent while the unit is connected. strnlen stops at one past kMaxBody, so an
    // overlong body reaches FormatFrame as too long without further scanning; 0 means nothing was
    // written.
    if (IsUnitConnected() || !body) return 0;
    char frame[qrxframe::kFrameBuffer];
    const size_t n = qrxframe::FormatFrame(body, strnlen(body, qrxframe::kMaxBody + 1), frame, sizeof frame);
    return n ? static_cast<int>(Write(reinterpret_cast<const BYTE*>(frame), static_cast<DWORD>(n))) : 0;
}

int CLinkPort::SendError(int code) {
    char body[16];
    // Code 7 gives "ER,007,"; the record goes through SendRecord and is held back the same way.
    std::snprintf(body, sizeof body, "ER,%03d,", code);
    return SendRecord(body);
}

int CLinkPort::Exchange(int code, const char* body, int sends) {
    char frame[qrxframe::kFrameBuffer];
    const size_t n = qrxframe::FormatFrame(body, std::strlen(body), frame, sizeof frame);
    if (!n) return 0;
    // One exchange at a time: m_nAwaited belongs to the caller holding this section.
    EnterCriticalSection(&m_exchangeLock);
    {
        std::lock_guard<std::mutex> hold(m_ackLock);
        // The awaited code is set before the first write, so a reply the reader parses right after
        // the write is not missed.
        m_nAwaited = code;
        m_bAcked = false;
    }
    // The queue may overflow while waiting, so a reader stuck behind a full ring can still reach
    // the reply.
    SetExchanging(true);
    int acked = 0;
    for (int i = 0; i < sends && !acked; ++i) {
        // A short write ends the attempts. The predicate is checked before waiting, so an
        // acknowledgement already set returns at once.
        if (Write(reinterpret_cast<const BYTE*>(frame), static_cast<DWORD>(n)) != n) break;
        // The unit answers in real time: the wait runs on the line's clock.
        std::unique_lock<std::mutex> wait(m_ackLock);
        acked = m_ackCond.wait_for(wait, std::chrono::milliseconds(LINK_D_WAIT_MS), [this] { return m_bAcked; }) ? 1 : 0;
    }
    SetExchanging(false);
    {
        std::lock_guard<std::mutex> hold(m_ackLock);
        // Reset afterwards so a late reply to this code counts for nothing.
        m_nAwaited = -1;
        m_bAcked = false;
    }
    LeaveCriticalSection(&m_exchangeLock);
    return acked;
}

int CLinkPort::SendD0(int on) { return Exchange(0, on ? "D0,1," : "D0,0,", LINK_D_SENDS); }

int CLinkPort::SendD1(BYTE mode, WORD value1, WORD value2, DWORD time) {
    char body[64];
    // Mode 2, values 1200 and 500 and time 60 give "D1,2,01200,00500,0060,".
    std::snprintf(body, sizeof body, "D1,%d,%05d,%05d,%04u,", mode, value1, value2, static_cast<unsigned>(time));
    return Exchange(1, body, LINK_D_SENDS);
}

int CLinkPort::SendD2(int on) { return Exchange(2, on ? "D2,1," : "D2,0,", LINK_D_SENDS); }

int CLinkPort::SendD3(DWORD seconds) {
    char body[32];
    std::snprintf(body, sizeof body, "D3,%u,", static_cast<unsigned>(seconds));
    // D3 is sent once and not repeated.
    return Exchange(3, body, 1);
}

void CLinkPort::GetUnitValues(WORD* volts, WORD* amps) const {
    // Either pointer may be null to skip that value.
    if (volts) *volts = m_wUnitVolts.load();
    if (amps) *amps = m_wUnitAmps.load();
}
