// The home screen's dialogs: removing a project from the list, and choosing
// how to start a new one.
import type { ReactNode } from 'react';
import { FilePlus2, Sparkles } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogFooter } from '@/components/ui/dialog';
import { pathName, projectsStore, type RecentProject } from '@/stores/projects';
import type { CreationMode } from '@/templates/NewProjectPage';

export function RemoveProjectDialog({ project, onClose }: { project: RecentProject | null; onClose: () => void }) {
  const { t } = useI18n();
  const name = project ? pathName(project.path) || t('picker.thisProject') : t('picker.thisProject');
  return (
    <Dialog open={project !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent title={t('picker.removeProject')} description={t('picker.removeProjectDesc', { name })} testId="remove-project-dialog">
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button
            variant="destructive"
            data-testid="remove-project-confirm"
            onClick={() => {
              if (project) projectsStore().getState().removeRecentProject(project.path, true);
              onClose();
            }}
          >
            {t('common.remove')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function NewProjectChooser({ open, onOpenChange, onChoose }: { open: boolean; onOpenChange: (open: boolean) => void; onChoose: (mode: CreationMode) => void }) {
  const { t } = useI18n();
  const choice = (mode: CreationMode, icon: ReactNode, title: string, detail: string, badge?: string) => (
    <button
      type="button"
      onClick={() => onChoose(mode)}
      data-testid={`new-project-${mode}`}
      className="flex w-full items-start gap-4 rounded-lg border p-4 text-left transition-colors hover:border-foreground/20 hover:bg-accent focus-visible:ring-[3px] focus-visible:ring-ring/50 outline-none"
    >
      <div className="flex size-10 shrink-0 items-center justify-center rounded-md bg-muted [&_svg]:size-5">{icon}</div>
      <div className="flex min-w-0 flex-col gap-1">
        <span className="flex items-center gap-2 text-sm font-medium">
          {title}
          {badge && <span className="rounded-full bg-primary px-2 py-px text-[10px] font-medium text-primary-foreground">{badge}</span>}
        </span>
        <span className="text-sm text-muted-foreground">{detail}</span>
      </div>
    </button>
  );
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent title={t('picker.createNewProject')} description={t('picker.howStart')} testId="new-project-chooser" className="sm:max-w-lg">
        <div className="flex flex-col gap-3">
          {choice('template', <Sparkles />, t('picker.guidedSetup'), t('picker.pickTemplate'), t('picker.recommended'))}
          {choice('scratch', <FilePlus2 />, t('picker.blankDocument'), t('picker.emptyLatex'))}
        </div>
      </DialogContent>
    </Dialog>
  );
}
