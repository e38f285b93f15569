// The chat panel's dialogs: the agent connection, renaming a chat and
// deleting one.
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogFooter } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { AgentSetupPanel } from './AgentSetupPanel';
import type { ChatSessions } from './useChatSessions';

export function ChatDialogs({ connectionOpen, setConnectionOpen, chats }: { connectionOpen: boolean; setConnectionOpen(open: boolean): void; chats: ChatSessions }) {
  const { t } = useI18n();
  const { renameOpen, setRenameOpen, renameText, setRenameText, deleteOpen, setDeleteOpen, threadAction } = chats;
  return (
    <>
      <Dialog open={connectionOpen} onOpenChange={setConnectionOpen}>
        <DialogContent title={t('setup.codexConnection')} closeLabel={t('common.close')} className="sm:max-w-lg">
          <AgentSetupPanel onDone={() => setConnectionOpen(false)} />
        </DialogContent>
      </Dialog>
      <Dialog open={renameOpen} onOpenChange={setRenameOpen}>
        <DialogContent title={t('chat.rename')} closeLabel={t('common.close')}>
          <Input
            autoFocus
            value={renameText}
            placeholder={t('chat.chatTitle')}
            onChange={(e) => setRenameText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && renameText.trim()) void threadAction('rename', renameText.trim());
            }}
          />
          <DialogFooter>
            <Button variant="outline" onClick={() => setRenameOpen(false)}>
              {t('common.cancel')}
            </Button>
            <Button disabled={!renameText.trim()} onClick={() => void threadAction('rename', renameText.trim())}>
              {t('common.rename')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      <Dialog open={deleteOpen} onOpenChange={setDeleteOpen}>
        <DialogContent title={t('chat.delete')} description={t('chat.deleteConfirm')} closeLabel={t('common.close')}>
          <DialogFooter>
            <Button variant="outline" onClick={() => setDeleteOpen(false)}>
              {t('common.cancel')}
            </Button>
            <Button variant="destructive" onClick={() => void threadAction('delete')}>
              {t('common.delete')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  );
}
