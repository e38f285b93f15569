// The agent connection dialog: opened by the panel, or by another view that
// asked for the agent (Fix with Chat) while it is not ready. Mounting the
// panel subscribes to the agent's events and checks its status.
import { useEffect, useRef, useState } from 'react';
import { ensureAgentSubscriptions } from '@/stores/chat';
import { agentStatusStore, useAgentStatus } from './agentStatus';
import { setChatError } from './chatError';

export function useAgentConnection(): { connectionOpen: boolean; setConnectionOpen(open: boolean): void } {
  const [connectionOpen, setConnectionOpen] = useState(false);
  // Another view asked for the agent (Fix with Chat) while it is not ready.
  const setupRequests = useAgentStatus((s) => s.setupRequests);
  const seenSetupRequests = useRef(setupRequests);
  useEffect(() => {
    if (setupRequests === seenSetupRequests.current) return;
    seenSetupRequests.current = setupRequests;
    setConnectionOpen(true);
  }, [setupRequests]);

  useEffect(() => {
    ensureAgentSubscriptions().catch(setChatError);
    void agentStatusStore.getState().checkStatus();
  }, []);
  return { connectionOpen, setConnectionOpen };
}
