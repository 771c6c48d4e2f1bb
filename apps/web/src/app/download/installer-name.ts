/** The desktop installer the build carries: its address among the page's files and the name it is saved under. */
export const INSTALLER_FILE_NAME = 'Vexmoor Editor_0.1.0_x64_en-US.msi';
export const INSTALLER_PATH = `/installer/${INSTALLER_FILE_NAME}`;
