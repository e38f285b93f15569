// Under WebDriver (navigator.webdriver), the end-to-end tests read and drive
// the document, compile, navigation, chat, review, project lock, settings and
// environment wizard stores and the session's review decisions (and the
// benchmark the worker, and a worker of its own)
// through window.__lumoraStores;
// an ordinary window never has it.
import { documentStore } from '@/stores/document';
import { compileStore } from '@/stores/compile';
import { navigationStore } from '@/stores/navigation';
import { chatStore } from '@/stores/chat';
import { projectLockStore } from '@/stores/projectLock';
import { reviewStore } from '@/review/reviewStore';
import { decideProposal } from '@/session/session';
import { settingsStore } from '@/stores/settings';
import { wizardSession } from '@/environment/wizardSession';
import { compilePipeline } from './compilePipeline';
import { createMupdfWorker, getMupdfClient } from './mupdfClient';

export function exposeStoresUnderAutomation(): void {
  if (typeof navigator === 'undefined' || !navigator.webdriver) return;
  (window as unknown as { __lumoraStores?: unknown }).__lumoraStores = {
    document: documentStore,
    compile: compileStore,
    navigation: navigationStore,
    chat: chatStore,
    review: reviewStore,
    lock: projectLockStore,
    session: { decideProposal },
    settings: settingsStore(),
    wizard: wizardSession,
    pipeline: compilePipeline,
    mupdf: getMupdfClient,
    mupdfWorker: createMupdfWorker,
  };
}
