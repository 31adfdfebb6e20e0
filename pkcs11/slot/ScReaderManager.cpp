#include "pkcs11/slot/ScReaderManager.h"

#include <algorithm>

#include "chipcore/core/Conversions.h"
#include "chipcore/core/Logger.h"
#include "chipcore/iso7816/PCSCDeviceManager.h"

namespace corvex::pkcs11 {

using chipcore::core::Logger;
using chipcore::core::toWString;
namespace iso = chipcore::iso7816;

ScReaderManager::ScReaderManager(Logger* logger) : m_shared(std::make_shared<Shared>()), m_logger(logger) {
    refresh();
}

ScReaderManager::~ScReaderManager() {
    stop();
    m_shared->clear();
}

bool ScReaderManager::refresh() {
    return m_shared->refresh();
}

void ScReaderManager::addReader(const std::string& name) {
    m_shared->addReader(name);
}

void ScReaderManager::removeReader(const std::string& name) {
    m_shared->removeReader(name);
}

std::vector<std::string> ScReaderManager::readers() const {
    return m_shared->readers();
}

ScReaderManager::ListenerId ScReaderManager::addListener(Listener listener) {
    return m_shared->addListener(std::move(listener));
}

void ScReaderManager::removeListener(ListenerId id) {
    m_shared->removeListener(id);
}

void ScReaderManager::Shared::clear() {
    {
        std::lock_guard<std::mutex> lock(m_listenersMutex);
        m_listeners.clear();
    }
    std::lock_guard<std::mutex> lock(m_readersMutex);
    m_readers.clear();
}

bool ScReaderManager::Shared::refresh() {
    std::lock_guard<std::mutex> lock(m_readersMutex);
    m_readers.clear();
    std::vector<std::string> list;
    if (iso::PCSCDeviceManager().getReadersList(list, false, true) != 0) return false;
    m_readers = std::move(list);
    return true;
}

int32_t ScReaderManager::start() {
    // The previous watcher ends before the new one starts, so no event comes twice.
    stop();
    m_watcher = std::make_unique<iso::SmartCardConnectionNotifier>(this, m_logger);
    return m_watcher->start();
}

void ScReaderManager::stop() {
    if (!m_watcher) return;
    m_watcher->stop(false);
    m_watcher.reset();
}

void ScReaderManager::callback(iso::__READER_STATE state, std::string readerName, std::string cardText,
                               unsigned int) {
    ScEvent event;
    switch (state) {
    case iso::READER_CARD_INSERTED:
        Logger::info(m_logger, "\tSmartcard' %ls' inserted on reader '%ls'\n", toWString(cardText).c_str(),
                     toWString(readerName).c_str());
        m_shared->addReader(readerName);
        event = SC_CARD_INSERTED;
        break;
    case iso::READER_CARD_REMOVED:
        Logger::info(m_logger, "\tSmartcard '%ls' removed on reader '%ls'\n", toWString(cardText).c_str(),
                     toWString(readerName).c_str());
        event = SC_CARD_REMOVED;
        break;
    case iso::READER_WATCHER_FINISHED:
        Logger::info(m_logger, "\tSmartcard thread finished\n");
        return;
    case iso::READER_CONNECTED:
        Logger::info(m_logger, "\tReader '%ls' connected to system\n", toWString(readerName).c_str());
        m_shared->addReader(readerName);
        event = SC_READER_CONNECTED;
        break;
    case iso::READER_REMOVED:
        Logger::info(m_logger, "\tReader '%ls' removed to system\n", toWString(readerName).c_str());
        m_shared->removeReader(readerName);
        event = SC_READER_REMOVED;
        break;
    default:
        return;
    }
    m_shared->deliver(readerName, event);
}

void ScReaderManager::Shared::deliver(const std::string& readerName, ScEvent event) {
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    for (auto& [id, listener] : m_listeners) listener(readerName, event);
}

void ScReaderManager::Shared::addReader(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_readersMutex);
    if (std::find(m_readers.begin(), m_readers.end(), name) == m_readers.end()) m_readers.push_back(name);
}

void ScReaderManager::Shared::removeReader(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_readersMutex);
    m_readers.erase(std::remove(m_readers.begin(), m_readers.end(), name), m_readers.end());
}

std::vector<std::string> ScReaderManager::Shared::readers() const {
    std::lock_guard<std::mutex> lock(m_readersMutex);
    return m_readers;
}

ScReaderManager::ListenerId ScReaderManager::Shared::addListener(Listener listener) {
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    const ListenerId id = m_nextListener++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void ScReaderManager::Shared::removeListener(ListenerId id) {
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    m_listeners.remove_if([id](const auto& entry) { return entry.first == id; });
}

}  // namespace corvex::pkcs11
